#include "base/browser.hpp"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <system_error>
#include <thread>

extern char** environ;
#endif

namespace morvek::base {

#ifdef _WIN32

void launch_browser(const std::string& url) {
  // CreateProcess searches the path the way Windows does when no application name is given.
  std::string command = "rundll32 url.dll,FileProtocolHandler " + url;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
}

#else

namespace {

// Starts the opener and waits for it. The opener, and the browser it may start, get no
// descriptor beyond the standard three: the server opens its listener meanwhile, and a
// browser holding it would keep the port taken after morvek ends.
void run_opener(std::string address) {
#ifdef __APPLE__
  std::string program = "open";
#else
  std::string program = "xdg-open";
#endif
  char* argv[] = {program.data(), address.data(), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) waitpid(pid, nullptr, 0);  // reaped, so it never lingers as a zombie
}

}  // namespace

void launch_browser(const std::string& url) {
  // From a thread of its own: spawning waits until the opener has been exec'd, milliseconds
  // that the caller, still starting up, need not spend.
  try {
    std::thread(run_opener, url).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the browser is not opened, like any other failure of the launch.
  }
}

#endif

}  // namespace morvek::base
