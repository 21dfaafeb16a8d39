#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "http/handler.hpp"

namespace morvek::http {

// An HTTP/1.x server: a listener on every interface and a detached thread per
// accepted connection, each running the handler for its requests.
class Server {
 public:
  // Opens the listener on the port (0 picks a free one); dual-stack where IPv6 exists.
  static base::Result<std::unique_ptr<Server>> Listen(std::uint16_t port, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  std::uint16_t port() const;
  // Accepts and serves until Stop(); returns the error that ended serving, if any.
  std::optional<base::Error> Serve();
  // Closes the listener and every open connection, and waits for their threads.
  void Stop();

  struct State;  // shared with the connection threads, which may outlive the server

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace morvek::http
