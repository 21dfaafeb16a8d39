#include "http/detail/listener.hpp"

#include <fmt/format.h>
#include <boost/asio/ip/v6_only.hpp>

namespace morvek::http::detail {
namespace {

using boost::asio::ip::tcp;

boost::system::error_code allow_quick_rebind(tcp::acceptor& acceptor) {
  boost::system::error_code ec;
#ifdef _WIN32
  // On Windows address reuse lets another process take the port over; exclusive use is the safe
  // form.
  using exclusive = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  acceptor.set_option(exclusive(true), ec);
#else
  // A restart right after a stop must bind while old connections linger in TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
  return ec;
}

// Whether binding failed because another socket holds the port. Windows answers a port held
// under exclusive address use (as morvek holds its own) with WSAEACCES, not WSAEADDRINUSE.
bool port_taken(const boost::system::error_code& ec) {
#ifdef _WIN32
  if (ec == boost::asio::error::access_denied) return true;
#endif
  return ec == boost::asio::error::address_in_use;
}

boost::system::error_code try_open(tcp::acceptor& acceptor, const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return ec;
  if (endpoint.protocol() == tcp::v6()) {
    acceptor.set_option(boost::asio::ip::v6_only(false), ec);
    if (ec) return ec;
  }
  if ((ec = allow_quick_rebind(acceptor))) return ec;
  if (acceptor.bind(endpoint, ec); ec) return ec;
  acceptor.listen(tcp::socket::max_listen_connections, ec);
  return ec;
}

}  // namespace

base::Result<tcp::acceptor> open_listener(boost::asio::io_context& io, std::uint16_t port,
                                          bool loopback_only) {
  tcp::acceptor acceptor(io);
  auto ec = loopback_only
                ? try_open(acceptor, tcp::endpoint(boost::asio::ip::address_v4::loopback(), port))
                : try_open(acceptor, tcp::endpoint(tcp::v6(), port));
  if (!loopback_only && (ec == boost::asio::error::address_family_not_supported ||
                         ec == boost::system::errc::address_not_available)) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    ec = try_open(acceptor, tcp::endpoint(tcp::v4(), port));
  }
  if (port_taken(ec)) {
    return tl::unexpected(base::Error(fmt::format("port {} is already in use", port)));
  }
  if (ec) return tl::unexpected(base::Error(fmt::format("listen tcp :{}: {}", port, ec.message())));
  return acceptor;
}

}  // namespace morvek::http::detail
