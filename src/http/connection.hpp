#pragma once

#include <chrono>
#include <functional>

#include <boost/asio/ip/tcp.hpp>

#include "http/handler.hpp"
#include "http/worker_pool.hpp"

namespace morvek::http {

// What every connection of one server shares; outlives them all.
struct ConnectionContext {
  Handler handler;
  WorkerPool& pool;
  // A request head must arrive whole within this time of the server starting to wait for it.
  std::chrono::milliseconds head_timeout;
  // Requests whose handler never blocks run on the I/O thread; the rest on the pool.
  std::function<bool(const Request&)> runs_inline;
};

// Serves the requests of one accepted connection, asynchronously, until the
// peer closes it, asks to, or keeps its head waiting too long. The socket's
// loop must be run by one thread, so that the connection's steps never overlap.
void serve_connection(boost::asio::ip::tcp::socket socket, const ConnectionContext& context);

}  // namespace morvek::http
