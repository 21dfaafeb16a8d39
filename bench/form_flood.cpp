// form_flood PORT CLIENTS BYTES: CLIENTS connections to 127.0.0.1:PORT each post a
// url-encoded form of BYTES bytes at once ("prompt=aaa…" to /api/llm/query, same-site, as the
// console sends it); meanwhile a request for "/" is sent every 100 ms on a connection of its
// own. Prints how many were answered 200, the longest wait from a post's last byte sent to its
// answer, and the latency of the "/" requests; fails when a post or a "/" is not answered 200.
// What the server's memory did is read by the script.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "clients.hpp"

namespace {

using bench::Clock;
using bench::ms;
using bench::net::ip::tcp;
namespace net = bench::net;

struct Post {
  explicit Post(net::io_context& io) : socket(io) {}
  tcp::socket socket;
  std::string answer;
  Clock::time_point last_byte_sent{};
  Clock::time_point answered{};
  bool sent = false;
};

// Starts the post's request and the read of its answer on `io`.
void start(Post& p, const tcp::endpoint& server, const std::string& head, const std::string& body) {
  p.socket.connect(server);
  const std::array<net::const_buffer, 2> request{net::buffer(head), net::buffer(body)};
  net::async_write(p.socket, request, [&p](boost::system::error_code ec, std::size_t) {
    p.sent = !ec;
    p.last_byte_sent = Clock::now();
  });
  net::async_read(p.socket, net::dynamic_buffer(p.answer),
                  [&p](boost::system::error_code, std::size_t) { p.answered = Clock::now(); });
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
  bench::raise_descriptor_limit();

  const tcp::endpoint server = bench::local(port);
  const std::string body = "prompt=" + std::string(bytes - 7, 'a');
  const std::string head =
      bench::same_site_post(port, "/api/llm/query", "application/x-www-form-urlencoded",
                            bench::content_length(body.size()));

  net::io_context io;
  std::vector<std::unique_ptr<Post>> posts;
  const auto began = Clock::now();
  for (std::size_t i = 0; i < clients; ++i) {
    posts.push_back(std::make_unique<Post>(io));
    start(*posts.back(), server, head, body);
  }
  bench::Probes probes(server);
  io.run();
  const auto elapsed = Clock::now() - began;
  probes.stop();

  std::size_t ok = 0;
  Clock::duration longest_wait{};
  for (const auto& p : posts) {
    if (bench::status_of(p->answer) == 200) ++ok;
    if (p->sent) longest_wait = std::max(longest_wait, p->answered - p->last_byte_sent);
  }
  std::printf("posts answered 200: %zu of %zu (%zu bytes each) in %.1f s\n", ok, clients,
              body.size(), ms(elapsed) / 1000);
  std::printf("longest wait from a post's last byte sent to its answer: %.0f ms\n",
              ms(longest_wait));
  probes.print();
  return ok == clients && probes.failed() == 0 ? 0 : 1;
}
