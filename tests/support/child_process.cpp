/*
 * Runs a program with posix_spawn and collects its output through two pipes, whose read ends and
 * text stay in out_ and err_. The reading methods all go through read_some, which appends to the
 * stream's text, so output taken by one call is still there for the next. pid_ is positive while
 * the child is unreaped; wait_exit and stop set it to -1, and the destructor stops the child
 * before it closes the pipes.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "eventually.hpp"

namespace morvek::testing {
namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings themselves, so items must stay alive and unchanged while the
// array is in use.
[[nodiscard]] std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Appends what is readable on fd within the wait; false at end of file.
[[nodiscard]] bool read_some(int fd, std::string& into, int wait_ms) {
  pollfd p{fd, POLLIN, 0};
  // A timeout is not the end: true means only that the stream may still be open.
  if (poll(&p, 1, wait_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& env) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  auto args = argv;
  auto envs = env;
  auto c_args = c_strings(args);
  auto c_env = c_strings(envs);
  const int rc = posix_spawn(&pid_, c_args[0], &actions, nullptr, c_args.data(), c_env.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process holds a write end, the read end can never report end of file.
  close(out[1]);
  close(err[1]);
  out_.fd = out[0];
  err_.fd = err[0];
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  stop();
  close(out_.fd);
  close(err_.fd);
}

std::string ChildProcess::read(Stream& s, std::size_t n, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (s.text.size() < n && Clock::now() < end) {
    if (!read_some(s.fd, s.text, 50)) break;
  }
  return s.text;
}

std::string ChildProcess::drain(Stream& s) {
  while (read_some(s.fd, s.text, 0)) {
    pollfd p{s.fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
  }
  return s.text;
}

bool ChildProcess::wait_stdout_closed(std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (!read_some(out_.fd, out_.text, 50)) return true;
  }
  return false;
}

int ChildProcess::wait_exit(std::chrono::milliseconds deadline) {
  int code = -1;
  const bool ended = eventually(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Once reaped, the number may go to another process, so stop must not signal it.
        pid_ = -1;
        // A program killed by SIGTERM (15) gives 128 + 15 = 143.
        code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      deadline);
  return ended ? code : -1;
}

void ChildProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (wait_exit() == -1 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvek-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern itself.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace morvek::testing
