#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/wait.hpp"

namespace morvek::testing {

// How a LoopbackClient connects.
struct LoopbackOptions {
  // The receive buffer's size, kept there, so that what the client does not read fills every
  // buffer between it and the server after a known amount (0: the system's own).
  int receive_window = 0;
};

// A bare client connection to 127.0.0.1: bytes go out and come back as written, with no HTTP
// library in between to forgive a mistake.
class LoopbackClient {
 public:
  using Options = LoopbackOptions;
  // Connects at once; throws boost::system::system_error when nothing accepts.
  explicit LoopbackClient(std::uint16_t port, Options options = {});
  // The same on a loop the test shares with other clients and timers, which run while this one
  // waits for its close.
  LoopbackClient(boost::asio::io_context& io, std::uint16_t port, Options options = {});
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  // Writes every byte.
  void send(std::string_view bytes);
  // Reads up to and including the first delim, keeping what came after it for the next read;
  // throws boost::system::system_error when the connection ends first.
  [[nodiscard]] std::string read_until(std::string_view delim);
  // Bytes that have arrived and are not read yet.
  [[nodiscard]] std::size_t pending();
  // Reads until the server closes the connection; none if it is still open at the deadline
  // (the client then closes it).
  [[nodiscard]] std::optional<std::string> read_to_close(
      std::chrono::milliseconds deadline = kPatience);
  // Reads until the server closes the connection, however long that takes.
  [[nodiscard]] std::string read_to_end();
  // How the last read_to_close or read_to_end saw the connection end: eof for an orderly close.
  [[nodiscard]] boost::system::error_code end() const { return end_; }
  // Leaves at once.
  void close();
  [[nodiscard]] boost::asio::ip::tcp::socket& socket() { return socket_; }

 private:
  void connect(std::uint16_t port, Options options);

  std::unique_ptr<boost::asio::io_context> own_io_;
  boost::asio::io_context& io_;
  boost::asio::ip::tcp::socket socket_;
  std::string buffer_;  // read and not yet handed out
  boost::system::error_code end_;
};

// Sends the bytes on a new connection and reads until the peer closes.
[[nodiscard]] std::string raw_exchange(std::uint16_t port, const std::string& bytes);

// Waits until something accepts connections on 127.0.0.1:port.
[[nodiscard]] bool wait_for_port(std::uint16_t port,
                                 std::chrono::milliseconds deadline = kPatience);

}  // namespace morvek::testing
