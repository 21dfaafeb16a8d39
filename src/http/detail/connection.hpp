#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>

#include <boost/asio/ip/tcp.hpp>

#include "http/body_budget.hpp"
#include "http/handler.hpp"
#include "http/worker_pool.hpp"

namespace morvek::http::detail {

// Forms with a body larger than this are parsed on the worker pool: parsing them on an
// I/O thread would hold up every connection of that thread.
inline constexpr std::size_t kInlineParseLimit = 64 * 1024;

// What every connection of one server shares; outlives them all.
struct ConnectionContext {
  Handler handler;
  WorkerPool& pool;
  BodyBudget& budget;
  // A request head must arrive whole within this time of the server starting to wait for it.
  std::chrono::milliseconds head_timeout;
  // A body, or the taking of an answer, may go this long without a byte moving.
  std::chrono::milliseconds body_timeout;
  std::chrono::milliseconds send_timeout;
  // Requests whose handler never blocks run on the I/O thread; the rest on the pool.
  std::function<bool(const Request&)> runs_inline;
  std::atomic<std::size_t>& open_connections;
};

// Serves the requests of one accepted connection, asynchronously, until the peer closes
// it, asks to, or stops making progress within a limit. Every step runs on the socket's
// loop, which must be run by one thread, so that the steps never overlap.
void serve_connection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);

}  // namespace morvek::http::detail
