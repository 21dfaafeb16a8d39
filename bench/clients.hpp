// What the bench tools that load morvek over its socket share: reading an answer's status,
// the same-site head of a form post, and "/" requested beside the load.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace bench {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

inline double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The status of an answer's first line; 0 when there is none.
inline int status_of(std::string_view answer) {
  if (answer.size() < 12 || !answer.starts_with("HTTP/")) return 0;
  return std::atoi(std::string(answer.substr(9, 3)).c_str());
}

// Thousands of connections need more descriptors than the usual soft limit.
inline void raise_descriptor_limit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

inline tcp::endpoint local(unsigned short port) {
  return {net::ip::make_address("127.0.0.1"), port};
}

// The head of a POST as the console's own page sends it: the same-site guard lets it through.
// `framing` is a Content-Length or Transfer-Encoding line without its CRLF.
inline std::string same_site_post(unsigned short port, std::string_view target,
                                  std::string_view type, std::string_view framing) {
  const std::string authority = "127.0.0.1:" + std::to_string(port);
  return "POST " + std::string(target) + " HTTP/1.1\r\nHost: " + authority + "\r\nOrigin: http://" +
         authority + "\r\nSec-Fetch-Site: same-origin\r\nConnection: close\r\nContent-Type: " +
         std::string(type) + "\r\n" + std::string(framing) + "\r\n\r\n";
}

inline std::string content_length(std::size_t bytes) {
  return "Content-Length: " + std::to_string(bytes);
}

// One request on a fresh connection, read to the server's close: the answer, "" on failure.
inline std::string round_trip(const tcp::endpoint& server, const std::string& request) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect(server, ec);
  if (ec) return {};
  net::write(socket, net::buffer(request), ec);
  std::string answer;
  net::read(socket, net::dynamic_buffer(answer), ec);
  return answer;
}

// "/" requested every 100 ms, each on a connection of its own, from start to stop.
class Probes {
 public:
  explicit Probes(tcp::endpoint server)
      : thread_([this, server] {
          while (!stop_) {
            measure(server);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
        }) {}
  ~Probes() { stop(); }

  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  [[nodiscard]] int failed() const { return failed_; }
  // Prints their count, median and max latency, and the failures; call after stop().
  void print() {
    std::sort(latencies_.begin(), latencies_.end());
    const double median = latencies_.empty() ? 0 : latencies_[latencies_.size() / 2];
    const double max = latencies_.empty() ? 0 : latencies_.back();
    std::printf("\"/\" beside them: %zu answered, median %.1f ms, max %.1f ms, %d failed\n",
                latencies_.size(), median, max, failed_);
  }

 private:
  void measure(const tcp::endpoint& server) {
    const auto start = Clock::now();
    const std::string answer =
        round_trip(server, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                               "\r\nConnection: close\r\n\r\n");
    if (status_of(answer) == 200) {
      latencies_.push_back(ms(Clock::now() - start));
    } else {
      ++failed_;
    }
  }

  std::atomic<bool> stop_ = false;
  std::vector<double> latencies_;
  int failed_ = 0;
  std::thread thread_;  // last: it starts once the rest is built
};

}  // namespace bench
