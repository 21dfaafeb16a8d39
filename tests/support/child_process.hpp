#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

#include "support/wait.hpp"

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
  // Reads standard output (error) until it holds at least n bytes or the deadline passes; all
  // of it read so far.
  [[nodiscard]] std::string read_stdout(std::size_t n,
                                        std::chrono::milliseconds deadline = kPatience) {
    return read(out_, n, deadline);
  }
  [[nodiscard]] std::string read_stderr(std::size_t n,
                                        std::chrono::milliseconds deadline = kPatience) {
    return read(err_, n, deadline);
  }
  // Everything read from standard output (error) so far, and anything waiting there now.
  std::string drain_stdout() { return drain(out_); }
  std::string drain_stderr() { return drain(err_); }
  // Reads standard output until every writer has closed it: the program and any process
  // it started that inherited it. False if it is still open at the deadline.
  [[nodiscard]] bool wait_stdout_closed(std::chrono::milliseconds deadline = kPatience);
  // Waits for the program to end by itself; its exit status, or -1 at the deadline.
  [[nodiscard]] int wait_exit(std::chrono::milliseconds deadline = kPatience);
  void stop();

 private:
  // One of the program's output streams: the pipe's end and what came through it.
  struct Stream {
    int fd = -1;
    std::string text;
  };
  [[nodiscard]] static std::string read(Stream& s, std::size_t n,
                                        std::chrono::milliseconds deadline);
  [[nodiscard]] static std::string drain(Stream& s);

  pid_t pid_ = -1;
  Stream out_, err_;
};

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
