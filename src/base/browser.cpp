#include "base/browser.hpp"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

extern char** environ;
#endif

namespace morvek::base {

#ifdef _WIN32

void launch_browser(const std::string& url, LaunchOutcome outcome) {
  // CreateProcess searches the path the way Windows does when no application name is given.
  std::string command = "rundll32 url.dll,FileProtocolHandler " + url;
  std::vector<char> line(command.begin(), command.end());
  line.push_back('\0');
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const bool started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &startup, &process);
  if (started) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  // rundll32's exit code says nothing of the browser, so only the start counts.
  if (outcome) outcome(started);
}

#else

namespace {

// Starts the opener and waits for it; true when it ran and exited with status 0. The
// opener, and the browser it may start, get no descriptor beyond the standard three: the
// server opens its listener meanwhile, and a browser holding it would keep the port taken
// after morvek ends. Their output goes nowhere: standard output holds the start-up line
// alone, and a failure is told to the user in morvek's own words.
bool run_opener(std::string address) {
#ifdef __APPLE__
  std::string program = "open";
#else
  std::string program = "xdg-open";
#endif
  char* argv[] = {program.data(), address.data(), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#ifdef __GLIBC__
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;  // no opener on PATH, or it could not be run
  int status = 0;
  // Reaped, so it never lingers as a zombie.
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void launch_browser(const std::string& url, LaunchOutcome outcome) {
  // From a thread of its own: spawning waits until the opener has been exec'd, milliseconds
  // that the caller, still starting up, need not spend.
  try {
    std::thread([url, outcome] {
      const bool launched = run_opener(url);
      if (outcome) outcome(launched);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the browser is not opened, like any other failure of the launch.
    if (outcome) outcome(false);
  }
}

#endif

}  // namespace morvek::base
