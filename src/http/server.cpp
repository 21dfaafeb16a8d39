#include "http/server.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "http/connection.hpp"
#include "http/listener.hpp"

namespace morvek::http {

using boost::asio::ip::tcp;

struct Server::State {
  boost::asio::io_context io;
  tcp::acceptor acceptor{io};
  Handler handler;
  std::mutex mutex;
  std::condition_variable idle;
  std::set<tcp::socket*> open;  // connections in service, to be woken by Stop
  bool stopping = false;
};

namespace {

// Runs one connection on its own thread; the state outlives it through the shared pointer.
void start_connection(const std::shared_ptr<Server::State>& state, tcp::socket socket) {
  std::thread([state, socket = std::move(socket)]() mutable {
    {
      std::lock_guard lock(state->mutex);
      if (state->stopping) return;
      state->open.insert(&socket);
    }
    serve_connection(socket, state->handler);
    std::lock_guard lock(state->mutex);
    state->open.erase(&socket);
    state->idle.notify_all();
  }).detach();
}

}  // namespace

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() { Stop(); }

base::Result<std::unique_ptr<Server>> Server::Listen(std::uint16_t port, Handler handler) {
  auto state = std::make_shared<State>();
  auto acceptor = open_listener(state->io, port);
  if (!acceptor) return tl::unexpected(acceptor.error());
  state->acceptor = std::move(*acceptor);
  state->handler = std::move(handler);
  return std::unique_ptr<Server>(new Server(std::move(state)));
}

std::uint16_t Server::port() const {
  boost::system::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

std::optional<base::Error> Server::Serve() {
  for (;;) {
    tcp::socket socket(state_->io);
    boost::system::error_code ec;
    state_->acceptor.accept(socket, ec);
    {
      std::lock_guard lock(state_->mutex);
      if (state_->stopping) return std::nullopt;
    }
    if (!ec) {
      start_connection(state_, std::move(socket));
    } else if (ec == boost::asio::error::bad_descriptor) {
      return base::Error("accept: " + ec.message());
    } else {
      // Out of descriptors and the like pass; pause rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
}

namespace {

// A blocked accept wakes on shutdown on POSIX systems; Windows needs a connection to wake it.
void wake_acceptor(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
  const auto port = acceptor.local_endpoint(ec).port();
  ::shutdown(acceptor.native_handle(), 2);
#ifdef _WIN32
  boost::asio::io_context io;
  tcp::socket poke(io);
  poke.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port), ec);
#else
  (void)port;
#endif
}

}  // namespace

void Server::Stop() {
  std::unique_lock lock(state_->mutex);
  if (!state_->stopping) {
    state_->stopping = true;
    wake_acceptor(state_->acceptor);
    for (tcp::socket* socket : state_->open) ::shutdown(socket->native_handle(), 2);
  }
#ifndef _WIN32
  // Windows does not wake a blocked read on shutdown; there the threads finish on their own.
  state_->idle.wait(lock, [&] { return state_->open.empty(); });
#endif
}

}  // namespace morvek::http
