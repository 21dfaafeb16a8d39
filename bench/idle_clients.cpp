// idle_clients PORT COUNT: opens COUNT connections to 127.0.0.1:PORT, sends each
// the first half of a request head, prints "ready" and holds them all until its
// standard input ends. What one idle, half-sent connection costs the server is
// then read off the server's resident memory. POSIX only, like the bench scripts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: idle_clients PORT COUNT\n");
    return 2;
  }
  const int port = std::atoi(argv[1]);
  const int count = std::atoi(argv[2]);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  constexpr std::string_view kHalfHead = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: idle";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        send(fd, kHalfHead.data(), kHalfHead.size(), 0) != static_cast<ssize_t>(kHalfHead.size())) {
      std::perror("idle_clients");
      return 1;
    }
    sockets.push_back(fd);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  for (const int fd : sockets) close(fd);
  return 0;
}
