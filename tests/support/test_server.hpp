#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "http/handler.hpp"
#include "http/server.hpp"
#include "site/routes.hpp"
#include "support/loopback_client.hpp"

namespace morvek::testing {

// The server core on a free port of 127.0.0.1 alone, serving on a thread of its own.
class TestServer {
 public:
  // Serves every request with the handler: on the I/O thread where `quick` says so, else on
  // a worker.
  explicit TestServer(http::Handler handler, http::ServerOptions options = {},
                      std::function<bool(const http::Request&)> quick = {});
  // Serves the site as the program does.
  explicit TestServer(site::Site site);
  // The whole morvek route table, as the program wires it; the console's routes share
  // `console`, a fresh one unless the test keeps it to look into.
  [[nodiscard]] static std::unique_ptr<TestServer> with_routes(
      std::shared_ptr<site::ConsoleState> console = std::make_shared<site::ConsoleState>());
  ~TestServer();

  [[nodiscard]] std::uint16_t port() const { return server_->port(); }
  const http::Server& core() const { return *server_; }

 private:
  void start(http::Dispatch dispatch, http::ServerOptions options);

  http::Route quick_, may_block_;
  std::function<bool(const http::Request&)> is_quick_;
  std::unique_ptr<http::Server> server_;
  std::thread thread_;
};

// A parsed answer: status code, headers (names lower-cased; first value), body (its chunks
// joined when it came chunked).
struct RawResponse {
  int status = 0;
  std::string status_line;
  std::map<std::string, std::string> headers;
  std::string head;  // every byte before the body
  std::string body;
  [[nodiscard]] bool has(const std::string& lower_name) const {
    return headers.count(lower_name) != 0;
  }
};

// A loopback port that nothing listens on (it was free a moment ago).
[[nodiscard]] std::uint16_t closed_port();

// Splits the bytes of one answer into its parts.
[[nodiscard]] RawResponse parse_response(const std::string& bytes);
// One request with "Connection: close": method, target, extra header lines, body.
[[nodiscard]] RawResponse request(std::uint16_t port, const std::string& method,
                                  const std::string& target, const std::string& extra_headers = "",
                                  const std::string& body = "");

}  // namespace morvek::testing
