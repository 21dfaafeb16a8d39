// form_flood PORT CLIENTS BYTES: CLIENTS connections to 127.0.0.1:PORT each post a
// url-encoded form of BYTES bytes at once ("prompt=aaa…" to /api/stats); meanwhile a
// request for "/" is sent every 100 ms on a connection of its own. Prints how many
// were answered 200, the longest wait from a post's last byte sent to its answer, and
// the latency of the "/" requests. What the server's memory did is read by the script.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace {

namespace net = boost::asio;
using boost::asio::ip::tcp;
using Clock = std::chrono::steady_clock;

struct Post {
  explicit Post(net::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string answer;
  Clock::time_point last_byte_sent{};
  Clock::time_point answered{};
  bool sent = false;
};

int status_of(const std::string& answer) {
  if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
  return std::atoi(answer.substr(9, 3).c_str());
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One GET "/" on a fresh connection; its latency, or a negative value on failure.
double probe(const tcp::endpoint& server) {
  net::io_context io;
  tcp::socket socket(io);
  const auto start = Clock::now();
  boost::system::error_code ec;
  socket.connect(server, ec);
  if (ec) return -1;
  const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  net::write(socket, net::buffer(request), ec);
  std::string answer;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return status_of(answer) == 200 ? ms(Clock::now() - start) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: form_flood PORT CLIENTS BYTES\n");
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const std::size_t clients = std::strtoul(argv[2], nullptr, 10);
  const std::size_t bytes = std::strtoul(argv[3], nullptr, 10);
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);

  const tcp::endpoint server(net::ip::make_address("127.0.0.1"), port);
  const std::string body = "prompt=" + std::string(bytes - 7, 'a');
  const std::string head =
      "POST /api/stats HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";

  net::io_context io;
  std::vector<std::unique_ptr<Post>> posts;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < clients; ++i) {
    auto post = std::make_unique<Post>(io);
    post->socket.connect(server);
    Post* p = post.get();
    const std::array<net::const_buffer, 2> request{net::buffer(head), net::buffer(body)};
    net::async_write(p->socket, request, [p](boost::system::error_code ec, std::size_t) {
      p->sent = !ec;
      p->last_byte_sent = Clock::now();
    });
    net::async_read(p->socket, net::dynamic_buffer(p->answer),
                    [p](boost::system::error_code, std::size_t) { p->answered = Clock::now(); });
    posts.push_back(std::move(post));
  }

  std::atomic<bool> done = false;
  std::vector<double> probes;
  int failed_probes = 0;
  std::thread prober([&] {
    while (!done) {
      const double latency = probe(server);
      if (latency < 0)
        ++failed_probes;
      else
        probes.push_back(latency);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  io.run();
  const auto elapsed = Clock::now() - start;
  done = true;
  prober.join();

  std::size_t ok = 0;
  Clock::duration longest_wait{};
  for (const auto& p : posts) {
    if (status_of(p->answer) == 200) ++ok;
    if (p->sent) longest_wait = std::max(longest_wait, p->answered - p->last_byte_sent);
  }
  std::sort(probes.begin(), probes.end());
  std::printf("posts answered 200: %zu of %zu (%zu bytes each) in %.1f s\n", ok, clients,
              body.size(), ms(elapsed) / 1000);
  std::printf("longest wait from a post's last byte sent to its answer: %.0f ms\n",
              ms(longest_wait));
  if (!probes.empty()) {
    std::printf("\"/\" beside them: %zu requests, median %.1f ms, max %.1f ms, %d failed\n",
                probes.size(), probes[probes.size() / 2], probes.back(), failed_probes);
  }
  return ok == clients ? 0 : 1;
}
