#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/detail/exchange.hpp"
#include "http/handler.hpp"
#include "http/memory_budget.hpp"
#include "http/worker_pool.hpp"

namespace morvek::http::detail {

// What every connection of one server shares; outlives them all.
struct ConnectionContext {
  Dispatch dispatch;
  WorkerPool& pool;
  MemoryBudget& memory;
  TimeLimits limits;
};

// Serves the requests of one accepted connection, asynchronously, until the peer closes
// it, asks to, or stops making progress within a limit. Every step runs on the socket's
// loop, which must be run by one thread, so that the steps never overlap.
void serve_connection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);

}  // namespace morvek::http::detail
