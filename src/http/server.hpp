#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/error.hpp"
#include "http/handler.hpp"
#include "http/memory_budget.hpp"
#include "http/worker_pool.hpp"

namespace morvek::http {
namespace detail {
struct ServerState;  // the listener, the I/O loops and what their connections share
}  // namespace detail

struct ServerOptions {
  // A request head must arrive whole within this time, an idle keep-alive wait included.
  std::chrono::milliseconds head_timeout{60'000};
  // A body that stops arriving, or an answer the client stops taking, is closed after
  // this long without a byte moving. The wait for a handler has no limit.
  std::chrono::milliseconds body_timeout{60'000};
  std::chrono::milliseconds send_timeout{60'000};
  // The memory that requests may make the server hold across all connections; one the caller
  // may also watch.
  std::shared_ptr<MemoryBudget> memory = std::make_shared<MemoryBudget>(kMemoryBudget);
  // Threads that run the connections' I/O, one loop each, taking connections in turn (at
  // least one). Two keep "/" at 1.25x nginx or more on two processors and on all
  // (bench/http_load.sh); one does not.
  std::size_t io_threads = 2;
  // The bounded pool on which the handlers of routes that may block run.
  WorkerPool::Options workers;
  // Listen on IPv4 loopback alone, which no other machine reaches, instead of every interface.
  bool loopback_only = false;
};

// An HTTP/1.x server: a listener on every interface (or loopback alone), connections served by
// asynchronous operations on a few I/O threads; quick routes run there, routes that may
// block on a bounded pool of workers.
class Server {
 public:
  // Opens the listener on the port (0 picks a free one); on every interface it is dual-stack
  // where IPv6 exists.
  [[nodiscard]] static base::Result<std::unique_ptr<Server>> listen(std::uint16_t port,
                                                                    Dispatch dispatch,
                                                                    ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // Accepts and serves on the calling thread (and the other I/O threads) until
  // stop(); returns the error that ended serving, if any.
  [[nodiscard]] std::optional<base::Error> serve();
  // Ends serving: waits for running handlers, then closes the listener and every connection.
  void stop();

 private:
  explicit Server(std::unique_ptr<detail::ServerState> state);
  std::unique_ptr<detail::ServerState> state_;
};

}  // namespace morvek::http
