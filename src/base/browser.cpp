#include "base/browser.hpp"

#ifdef _WIN32
#include <windows.h>

#include <vector>
#else
#include <spawn.h>
#include <sys/wait.h>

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

void launch_browser(const std::string& url) {
#ifdef __APPLE__
  const char* opener = "open";
#else
  const char* opener = "xdg-open";
#endif
  std::string program = opener;
  std::string address = url;
  char* argv[] = {program.data(), address.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawnp(&pid, opener, nullptr, nullptr, argv, environ) != 0) return;
  // Reaped in the background, so the opener never lingers as a zombie.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
}

#endif

}  // namespace morvek::base
