#pragma once

#include <optional>

#include <boost/asio/ip/tcp.hpp>

namespace morvek::testing {

// Whether this process still holds the server's end of a connection its own client made, given
// the client's local endpoint: a socket whose peer is that endpoint. None when this process's
// sockets cannot be told apart: on Windows, or when the client's own socket is not among them.
[[nodiscard]] std::optional<bool> holds_other_end(const boost::asio::ip::tcp::endpoint& client);

}  // namespace morvek::testing
