// first_answer PORT RUNS PROGRAM [ARGS...]: starts PROGRAM RUNS times, one at a time, and for
// each start measures the time from exec to the first complete answer of "GET /" on
// 127.0.0.1:PORT, then, after IDLE_MS (default 1000) of rest, the program's resident memory
// (VmRSS). Also the processor time its threads had used by the first answer (schedstat), which
// a busy machine disturbs less than the wall-clock time. Prints one line per start and
// the medians. The program inherits this process's environment; its standard output is
// dropped. POSIX only, like the bench scripts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One "GET /" on a new connection; true when the whole answer came with status 200.
bool get_root(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    static constexpr char kRequest[] =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) == sizeof kRequest - 1) {
      char buffer[16384];
      ssize_t n;
      while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    }
  }
  close(fd);
  return answer.rfind("HTTP/1.1 200 ", 0) == 0;
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

pid_t start(char** argv) {
  std::fflush(stdout);  // the child would print what is still buffered a second time
  const pid_t pid = fork();
  if (pid == 0) {
    if (freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(argv[0], argv);
    _exit(127);
  }
  return pid;
}

// Time on a processor, summed over the threads alive now.
double cpu_ms(pid_t pid) {
  double ns = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    std::ifstream schedstat(task.path() / "schedstat");
    double on_cpu = 0;
    if (schedstat >> on_cpu) ns += on_cpu;
  }
  return ns / 1e6;
}

template <class T>
T median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: first_answer PORT RUNS PROGRAM [ARGS...]\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int runs = std::atoi(argv[2]);
  const char* idle_env = std::getenv("IDLE_MS");
  const auto idle = std::chrono::milliseconds(idle_env ? std::atoi(idle_env) : 1000);
  std::vector<double> start_ms;
  std::vector<long> rss;
  std::vector<double> cpu_used;
  for (int i = 0; i < runs; ++i) {
    const auto began = Clock::now();
    const pid_t pid = start(argv + 3);
    bool answered = false;
    // Tries again at once on a refusal; a quarter millisecond apart keeps the loop from
    // taking the core the program starts on.
    while (!(answered = get_root(port))) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      if (Clock::now() - began > std::chrono::seconds(10)) break;
      std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    const double cpu = cpu_ms(pid);
    if (!answered) {
      std::fprintf(stderr, "first_answer: %s gave no answer of / on port %d\n", argv[3], port);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return 1;
    }
    std::this_thread::sleep_for(idle);
    rss.push_back(rss_kib(pid));
    start_ms.push_back(ms);
    cpu_used.push_back(cpu);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    std::printf(
        "start %2d: %6.2f ms to the first answer, %ld KiB resident when idle, %.2f ms CPU to the "
        "answer\n",
        i + 1, ms, rss.back(), cpu);
  }
  std::printf(
      "median of %d: %.2f ms to the first answer, %ld KiB resident when idle, %.2f ms CPU to the "
      "answer\n",
      runs, median(start_ms), median(rss), median(cpu_used));
  return 0;
}
