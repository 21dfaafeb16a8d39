#pragma once

#include <cstdint>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.hpp"

namespace morvek::http::detail {

// Opens a listening socket on every interface: IPv6 accepting IPv4 too, or
// IPv4 alone where IPv6 is missing; or, when loopback_only, on 127.0.0.1 alone.
[[nodiscard]] base::Result<boost::asio::ip::tcp::acceptor> open_listener(
    boost::asio::io_context& io, std::uint16_t port, bool loopback_only);

}  // namespace morvek::http::detail
