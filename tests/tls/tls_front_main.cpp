// tls-front certificates DIR: writes a fresh test authority (DIR/ca.pem) and a server
// certificate it signs for 127.0.0.1 and localhost (DIR/server.pem, DIR/server-key.pem).
// tls-front PORT UPSTREAM_PORT DIR: accepts TLS on 127.0.0.1:PORT with DIR's server
// certificate and passes each connection on to 127.0.0.1:UPSTREAM_PORT, so the plain
// fake-ollama can be reached over HTTPS; runs until SIGINT or SIGTERM.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "tls/test_certificates.hpp"
#include "tls/tls_front.hpp"

namespace {

std::optional<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return port;
}

int write_certificates(const std::string& dir) {
  const morvek::testing::TestCa ca("morvek test CA");
  ca.write_certificate(dir + "/ca.pem");
  ca.issue_server("IP:127.0.0.1,DNS:localhost", dir + "/server.pem", dir + "/server-key.pem");
  return 0;
}

int serve(std::uint16_t port, std::uint16_t upstream, const std::string& dir) {
  boost::asio::io_context io;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code&, int) {});
  const morvek::testing::TlsFront front(upstream, dir + "/server.pem", dir + "/server-key.pem",
                                        port);
  fmt::print("tls-front listening on {}\n", front.base_url());
  std::fflush(stdout);  // stdout may be a pipe to a script waiting for the line
  io.run();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string_view(argv[1]) == "certificates")
      return write_certificates(argv[2]);
    const auto port = argc == 4 ? parse_port(argv[1]) : std::nullopt;
    const auto upstream = argc == 4 ? parse_port(argv[2]) : std::nullopt;
    if (port && upstream) return serve(*port, *upstream, argv[3]);
  } catch (const std::exception& e) {
    fmt::print(stderr, "tls-front: {}\n", e.what());
    return 1;
  }
  fmt::print(stderr, "usage: tls-front certificates DIR | tls-front PORT UPSTREAM_PORT DIR\n");
  return 2;
}
