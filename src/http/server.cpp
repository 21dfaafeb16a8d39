#include "http/server.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "http/connection.hpp"
#include "http/listener.hpp"

namespace morvek::http {

namespace net = boost::asio;
using boost::asio::ip::tcp;

struct Server::State {
  State(Handler handler, ServerOptions o)
      : options(std::move(o)),
        pool(options.workers),
        context{std::move(handler), pool, options.head_timeout, options.runs_inline} {}

  // Declared first, destroyed last: connections refer to them until the io_context goes.
  const ServerOptions options;
  WorkerPool pool;
  const ConnectionContext context;

  std::mutex mutex;
  std::condition_variable serving_ended;
  int serving = 0;  // threads inside serve()
  bool stopping = false;
  std::optional<base::Error> failure;
  std::uint16_t port = 0;

  std::unique_ptr<net::io_context> io = std::make_unique<net::io_context>();
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> accept_pause;
};

namespace {

using State = Server::State;

// How long accepting rests after a failure; out of descriptors or memory takes longer to pass.
net::steady_timer::duration accept_pause_for(const boost::system::error_code& ec) {
  using namespace std::chrono_literals;
  if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
      ec == net::error::no_buffer_space || ec == net::error::no_memory) {
    return 100ms;
  }
  return 10ms;
}

void accept_next(State& s);

void on_accept(State& s, const boost::system::error_code& ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  if (ec == net::error::bad_descriptor) {
    std::lock_guard lock(s.mutex);
    s.failure = base::Error("accept: " + ec.message());
    s.io->stop();
    return;
  }
  if (!ec) {
    try {
      serve_connection(std::move(socket), s.context);
      return accept_next(s);
    } catch (const std::bad_alloc&) {
      // The connection is dropped; accepting rests like on any shortage.
    }
  }
  // Connections already open keep being served while accepting rests.
  s.accept_pause->expires_after(accept_pause_for(ec ? ec : net::error::no_memory));
  s.accept_pause->async_wait([&s](const boost::system::error_code& wait_ec) {
    if (!wait_ec) accept_next(s);
  });
}

void accept_next(State& s) {
  // Each connection gets a strand: its handlers never run at once on two I/O threads.
  s.acceptor->async_accept(net::make_strand(*s.io),
                           [&s](const boost::system::error_code& ec, tcp::socket socket) {
                             on_accept(s, ec, std::move(socket));
                           });
}

// Runs the I/O loop; a handler that throws (out of memory) costs only its own work.
void run_io(net::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception&) {
    }
  }
}

std::size_t io_thread_count(std::size_t wanted) {
  if (wanted != 0) return wanted;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

}  // namespace

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

base::Result<std::unique_ptr<Server>> Server::listen(std::uint16_t port, Handler handler,
                                                     ServerOptions options) {
  auto state = std::make_unique<State>(std::move(handler), std::move(options));
  auto acceptor = open_listener(*state->io, port);
  if (!acceptor) return tl::unexpected(acceptor.error());
  state->acceptor = std::make_unique<tcp::acceptor>(std::move(*acceptor));
  boost::system::error_code ec;
  state->port = state->acceptor->local_endpoint(ec).port();
  state->accept_pause = std::make_unique<net::steady_timer>(*state->io);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::port() const { return state_->port; }

std::optional<base::Error> Server::serve() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return std::nullopt;
    ++s.serving;
  }
  net::post(*s.io, [&s] { accept_next(s); });
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < io_thread_count(s.options.io_threads); ++i) {
    try {
      helpers.emplace_back([&s] { run_io(*s.io); });
    } catch (const std::system_error&) {
      break;  // fewer I/O threads serve as well, only slower
    }
  }
  run_io(*s.io);
  for (auto& t : helpers) t.join();
  std::lock_guard lock(s.mutex);
  --s.serving;
  s.serving_ended.notify_all();
  return s.failure;
}

void Server::stop() {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (s.stopping) return;
    s.stopping = true;
  }
  s.pool.stop();
  s.io->stop();
  std::unique_lock lock(s.mutex);
  s.serving_ended.wait(lock, [&] { return s.serving == 0; });
  // No thread runs the loop now: destroying it closes the listener and every connection.
  s.accept_pause.reset();
  s.acceptor.reset();
  s.io.reset();
}

}  // namespace morvek::http
