#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace morvek::testing {

// A loopback server that runs a script of raw bytes on each connection, for
// answers no well-behaved server sends: interim statuses, resets, junk, hostile heads.
class ScriptedServer {
 public:
  using tcp = boost::asio::ip::tcp;
  using Script = std::function<void(tcp::socket&)>;

  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  [[nodiscard]] std::string url(std::string_view path) const;  // "http://127.0.0.1:<port>" + path
  [[nodiscard]] int accepted() const { return accepted_; }

  // Reads one request head (the tests send no body with a script); false at the end.
  static bool read_head(tcp::socket& socket);
  // Sends the bytes; false once the client has gone.
  static bool send(tcp::socket& socket, std::string_view bytes);
  // Closes with a TCP reset instead of an orderly end.
  static void reset(tcp::socket& socket);

 private:
  void serve();

  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  Script script_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace morvek::testing
