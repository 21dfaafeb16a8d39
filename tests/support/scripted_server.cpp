#include "support/scripted_server.hpp"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <memory>

#include <fmt/format.h>
#include <boost/asio/write.hpp>

namespace morvek::testing {

namespace asio = boost::asio;

ScriptedServer::ScriptedServer(Script script)
    : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)),
      script_(std::move(script)),
      thread_([this] { serve(); }) {}

ScriptedServer::~ScriptedServer() {
  stopping_ = true;
  boost::system::error_code ec;
  tcp::socket poke(io_);
  poke.connect(acceptor_.local_endpoint(), ec);  // wakes the blocking accept
  thread_.join();
  for (auto& t : connections_) t.join();
}

std::uint16_t ScriptedServer::port() const { return acceptor_.local_endpoint().port(); }

std::string ScriptedServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port(), path);
}

bool ScriptedServer::read_head(tcp::socket& socket) {
  // Plain recv, so the receive timeout set at accept applies.
  std::string buffer;
  while (buffer.find("\r\n\r\n") == std::string::npos) {
    char bytes[1024];
    const auto n = ::recv(socket.native_handle(), bytes, sizeof bytes, 0);
    if (n <= 0) return false;
    buffer.append(bytes, static_cast<std::size_t>(n));
  }
  return true;
}

bool ScriptedServer::send(tcp::socket& socket, std::string_view bytes) {
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

void ScriptedServer::reset(tcp::socket& socket) {
  socket.set_option(asio::socket_base::linger(true, 0));
  socket.close();
}

void ScriptedServer::serve() {
  for (;;) {
    auto socket = std::make_shared<tcp::socket>(io_);
    boost::system::error_code ec;
    acceptor_.accept(*socket, ec);
    if (ec || stopping_) return;
    ++accepted_;
    // A script waiting for a request that never comes gives up after ten seconds, so the
    // server can always be joined. No passing test waits for it.
#ifdef _WIN32
    const DWORD wait = 10000;  // milliseconds there
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO,
                 reinterpret_cast<const char*>(&wait), sizeof wait);
#else
    const timeval wait{10, 0};
    ::setsockopt(socket->native_handle(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
#endif
    connections_.emplace_back([this, socket] { script_(*socket); });
  }
}

}  // namespace morvek::testing
