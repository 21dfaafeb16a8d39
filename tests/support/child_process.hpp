#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace morvek::testing {

// A program started by a test with its standard output and error captured;
// ended (SIGTERM, then SIGKILL) and reaped when the object goes.
class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Reads standard output until it holds at least n bytes or the deadline passes.
  [[nodiscard]] std::string read_stdout(std::size_t n, std::chrono::milliseconds deadline);
  // Everything read from standard output so far, and anything still waiting.
  std::string drain_stdout();
  // Reads standard output until every writer has closed it: the program and any process
  // it started that inherited it. False if it is still open at the deadline.
  [[nodiscard]] bool wait_stdout_closed(std::chrono::milliseconds deadline);
  // Waits for the program to end by itself; its exit status, or -1 on timeout.
  [[nodiscard]] int wait_exit(std::chrono::milliseconds deadline);
  // Reads standard error until it holds at least n bytes or the deadline passes.
  [[nodiscard]] std::string read_stderr(std::size_t n, std::chrono::milliseconds deadline);
  std::string drain_stderr();
  void stop();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
};

// Waits until something accepts connections on 127.0.0.1:port.
[[nodiscard]] bool wait_for_port(unsigned short port, std::chrono::milliseconds deadline);

// A fresh temporary folder, removed with its files when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace morvek::testing
