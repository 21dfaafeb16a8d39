#include "support/loopback_client.hpp"

#include <utility>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include "support/eventually.hpp"

namespace morvek::testing {

namespace net = boost::asio;
using net::ip::tcp;

namespace {

[[nodiscard]] tcp::endpoint loopback(std::uint16_t port) {
  return {net::ip::address_v4::loopback(), port};
}

}  // namespace

LoopbackClient::LoopbackClient(std::uint16_t port, Options options)
    : own_io_(std::make_unique<net::io_context>()), io_(*own_io_), socket_(io_) {
  connect(port, options);
}

LoopbackClient::LoopbackClient(net::io_context& io, std::uint16_t port, Options options)
    : io_(io), socket_(io_) {
  connect(port, options);
}

void LoopbackClient::connect(std::uint16_t port, Options options) {
  socket_.open(tcp::v4());
  // Set before connecting, so the window the server is told of is already the small one.
  if (options.receive_window > 0)
    socket_.set_option(net::socket_base::receive_buffer_size(options.receive_window));
  socket_.connect(loopback(port));
}

void LoopbackClient::send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }

std::string LoopbackClient::read_until(std::string_view delim) {
  const std::size_t n = net::read_until(socket_, net::dynamic_buffer(buffer_), delim);
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

std::size_t LoopbackClient::pending() { return buffer_.size() + socket_.available(); }

std::optional<std::string> LoopbackClient::read_to_close(std::chrono::milliseconds deadline) {
  // The handler may run after this returns (on a shared loop): it owns what it touches.
  auto out = std::make_shared<std::string>(std::exchange(buffer_, {}));
  auto done = std::make_shared<std::optional<boost::system::error_code>>();
  net::async_read(socket_, net::dynamic_buffer(*out),
                  [out, done](boost::system::error_code ec, std::size_t) { *done = ec; });
  io_.restart();
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!*done && io_.run_one_until(until) != 0) {
  }
  if (*done) {
    end_ = **done;
    return std::move(*out);
  }
  socket_.close();
  io_.restart();
  io_.run();
  return std::nullopt;
}

std::string LoopbackClient::read_to_end() {
  net::read(socket_, net::dynamic_buffer(buffer_), end_);
  return std::exchange(buffer_, {});
}

void LoopbackClient::close() { socket_.close(); }

std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  LoopbackClient client(port);
  client.send(bytes);
  // No deadline: a test may hold the answer at a gate for as long as it needs, and ctest's time
  // limit ends a test that never lets it go.
  return client.read_to_end();
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds deadline) {
  net::io_context io;
  return eventually(
      [&] {
        tcp::socket socket(io);
        boost::system::error_code ec;
        socket.connect(loopback(port), ec);
        return !ec;
      },
      deadline);
}

}  // namespace morvek::testing
