#include "http/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/detail/connection.hpp"
#include "http/detail/listener.hpp"

namespace morvek::http {

namespace net = boost::asio;
using boost::asio::ip::tcp;

struct detail::ServerState {
  ServerState(Dispatch dispatch, ServerOptions o)
      : options(std::move(o)),
        pool(options.workers),
        context{std::move(dispatch),
                pool,
                *options.memory,
                {options.head_timeout, options.body_timeout, options.send_timeout}} {}

  // Declared first, destroyed last: connections refer to them until the io_context goes.
  const ServerOptions options;
  WorkerPool pool;
  const detail::ConnectionContext context;

  std::mutex mutex;
  std::condition_variable serving_ended;
  int serving = 0;  // threads inside serve()
  bool stopping = false;
  std::optional<base::Error> failure;
  std::uint16_t port = 0;

  // One loop per I/O thread, each run by that thread alone, so a connection's
  // handlers never wake another thread; the first also runs the listener.
  std::vector<std::unique_ptr<net::io_context>> loops;
  std::size_t running_loops = 1;  // loops with a thread; connections go only to these
  std::size_t next_loop = 0;      // the next loop in turn, round the running loops
  std::unique_ptr<tcp::acceptor> acceptor;
  std::unique_ptr<net::steady_timer> accept_pause;
};

namespace {

using State = detail::ServerState;

// How long accepting rests after a failure; out of descriptors or memory takes longer to pass.
net::steady_timer::duration accept_pause_for(const boost::system::error_code& ec) {
  using namespace std::chrono_literals;
  if (ec == net::error::no_descriptors ||
      ec == boost::system::errc::too_many_files_open_in_system ||
      ec == net::error::no_buffer_space || ec == net::error::no_memory) {
    return 100ms;
  }
  return 10ms;
}

void accept_next(State& s);

// The loops take connections in turn, each accepted straight into its own.
net::io_context& next_in_turn(State& s) {
  net::io_context& loop = *s.loops[s.next_loop];
  s.next_loop = (s.next_loop + 1) % s.running_loops;
  return loop;
}

void on_accept(State& s, const boost::system::error_code& ec, tcp::socket socket) {
  if (ec == net::error::operation_aborted) return;
  if (ec == net::error::bad_descriptor) {
    std::lock_guard lock(s.mutex);
    s.failure = base::Error("accept: " + ec.message());
    for (auto& loop : s.loops) loop->stop();
    return;
  }
  if (!ec) {
    try {
      detail::serve_connection(std::move(socket), s.context);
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
  s.acceptor->async_accept(next_in_turn(s),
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

// Starts a thread for each loop past the first; returns the threads started.
// A loop whose thread cannot be started gets no connections.
std::vector<std::thread> start_loop_threads(State& s) {
  std::vector<std::thread> threads;
  for (std::size_t i = 1; i < s.loops.size(); ++i) {
    try {
      threads.emplace_back([loop = s.loops[i].get()] {
        auto work = net::make_work_guard(*loop);  // runs until stopped, not until idle
        run_io(*loop);
      });
    } catch (const std::system_error&) {
      break;  // fewer I/O threads serve as well, only slower
    }
  }
  s.running_loops = threads.size() + 1;
  return threads;
}

}  // namespace

Server::Server(std::unique_ptr<detail::ServerState> state) : state_(std::move(state)) {}

Server::~Server() { stop(); }

base::Result<std::unique_ptr<Server>> Server::listen(std::uint16_t port, Dispatch dispatch,
                                                     ServerOptions options) {
  auto state = std::make_unique<State>(std::move(dispatch), std::move(options));
  for (std::size_t i = 0; i < std::max<std::size_t>(state->options.io_threads, 1); ++i) {
    state->loops.push_back(std::make_unique<net::io_context>(1));
  }
  auto acceptor = detail::open_listener(*state->loops[0], port, state->options.loopback_only);
  if (!acceptor) return tl::unexpected(acceptor.error());
  state->acceptor = std::make_unique<tcp::acceptor>(std::move(*acceptor));
  boost::system::error_code ec;
  state->port = state->acceptor->local_endpoint(ec).port();
  state->accept_pause = std::make_unique<net::steady_timer>(*state->loops[0]);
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
  std::vector<std::thread> threads = start_loop_threads(s);
  net::post(*s.loops[0], [&s] { accept_next(s); });
  run_io(*s.loops[0]);
  for (auto& t : threads) t.join();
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
  for (auto& loop : s.loops) loop->stop();
  std::unique_lock lock(s.mutex);
  s.serving_ended.wait(lock, [&] { return s.serving == 0; });
  // No thread runs a loop now: destroying them closes the listener and every connection,
  // those waiting for memory first.
  s.options.memory->close();
  s.accept_pause.reset();
  s.acceptor.reset();
  s.loops.clear();
}

}  // namespace morvek::http
