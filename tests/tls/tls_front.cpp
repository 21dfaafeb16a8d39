/*
 * Ends TLS on a loopback port and relays the decrypted bytes to a plain server. The Impl
 * constructor loads the certificate, opens the acceptor, starts accept_loop and runs the
 * io_context on one thread. Each accepted client gets a relay coroutine, which does the handshake,
 * connects upstream and runs one pump per direction. Since a single thread runs them all, the
 * coroutines share the context and acceptor without locks.
 */
#include "tls/tls_front.hpp"

#include <array>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace morvek::testing {
namespace {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
using boost::asio::ip::tcp;
using net::experimental::awaitable_operators::operator||;
// Makes an awaited operation return its error code as the first tuple element instead of throwing,
// so an ordinary disconnect is a plain branch.
constexpr auto kNoThrow = net::as_tuple(net::use_awaitable);

// Copies bytes one way until either side ends.
template <class From, class To>
net::awaitable<void> pump(From& from, To& to) {
  // Lives in the coroutine's frame, so it stays valid while a read or write is suspended.
  std::array<char, 16384> buffer;
  for (;;) {
    auto [read_ec, n] = co_await from.async_read_some(net::buffer(buffer), kNoThrow);
    if (read_ec) co_return;
    // Completes after all n bytes are written, so the buffer can be reused, and a slow receiver
    // holds back further reads.
    auto [write_ec, written] = co_await net::async_write(to, net::buffer(buffer, n), kNoThrow);
    if (write_ec) co_return;
  }
}

net::awaitable<void> relay(tcp::socket client, ssl::context& tls, std::uint16_t upstream_port) {
  ssl::stream<tcp::socket> secure(std::move(client), tls);
  // A client that refuses the certificate ends here, as it should.
  auto [handshake_ec] = co_await secure.async_handshake(ssl::stream_base::server, kNoThrow);
  // Returning destroys the stream and with it the client's socket; upstream has not been contacted
  // yet.
  if (handshake_ec) co_return;
  tcp::socket plain(co_await net::this_coro::executor);
  auto [connect_ec] =
      co_await plain.async_connect({net::ip::address_v4::loopback(), upstream_port}, kNoThrow);
  if (connect_ec) co_return;
  // Whichever way ends first ends the connection; the other pump is cancelled.
  co_await (pump(secure, plain) || pump(plain, secure));
}

net::awaitable<void> accept_loop(tcp::acceptor& acceptor, ssl::context& tls,
                                 std::uint16_t upstream_port) {
  for (;;) {
    auto [ec, client] = co_await acceptor.async_accept(kNoThrow);
    // The acceptor was closed or cancelled. Other errors concern one attempt, and the loop goes
    // on.
    if (ec == net::error::operation_aborted) co_return;
    if (ec) continue;
    // Detached, so a long connection does not delay the next accept.
    net::co_spawn(acceptor.get_executor(), relay(std::move(client), tls, upstream_port),
                  net::detached);
  }
}

ssl::context server_context(const std::string& certificate_file, const std::string& key_file) {
  ssl::context tls(ssl::context::tls_server);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(certificate_file, ec);
  // Skipped after a failed certificate load, so ec still holds the first error.
  if (!ec) tls.use_private_key_file(key_file, ssl::context::pem, ec);
  if (ec) throw std::runtime_error("TLS front: " + ec.message());
  return tls;
}

}  // namespace

struct TlsFront::Impl {
  Impl(std::uint16_t upstream, const std::string& certificate, const std::string& key,
       std::uint16_t port)
      : tls(server_context(certificate, key)),
        acceptor(io, {net::ip::address_v4::loopback(), port}) {
    net::co_spawn(io, accept_loop(acceptor, tls, upstream), net::detached);
    // Started last, when the acceptor is already listening: a client that connects right after
    // construction waits in the backlog.
    thread = std::thread([this] { io.run(); });
  }

  // The context outlives the loop: connections still held by the loop refer to it.
  ssl::context tls;
  net::io_context io;
  tcp::acceptor acceptor;
  std::thread thread;
};

TlsFront::TlsFront(std::uint16_t upstream_port, const std::string& certificate_file,
                   const std::string& key_file, std::uint16_t port)
    : impl_(std::make_unique<Impl>(upstream_port, certificate_file, key_file, port)) {}

TlsFront::~TlsFront() {
  // Makes run() return even with connections open. The join must follow before Impl is destroyed,
  // since destroying a joinable std::thread terminates the program.
  impl_->io.stop();
  impl_->thread.join();
}

// Asks the socket, because port 0 lets the system choose.
std::uint16_t TlsFront::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string TlsFront::base_url() const { return "https://127.0.0.1:" + std::to_string(port()); }

}  // namespace morvek::testing
