#pragma once

#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace morvek::http::detail {

// Whether this system tells which processor takes in a connection's packets, and lets an
// accepted socket move to another loop.
#ifdef __linux__
inline constexpr bool kTellsIncomingCpu = true;
#else
inline constexpr bool kTellsIncomingCpu = false;
#endif

// The processor that took in the connection's latest packets; none where the system does not
// tell.
[[nodiscard]] std::optional<unsigned> incoming_cpu(boost::asio::ip::tcp::socket& socket);

// The connection's socket, served from `loop` from now on. Where it cannot be moved it stays
// on its own loop; when it was let go and cannot be taken up again it comes back closed.
[[nodiscard]] boost::asio::ip::tcp::socket move_to_loop(boost::asio::io_context& loop,
                                                        boost::asio::ip::tcp::socket socket);

}  // namespace morvek::http::detail
