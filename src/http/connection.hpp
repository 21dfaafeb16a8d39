#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "http/handler.hpp"

namespace morvek::http {

// Serves the requests of one connection until the peer closes it or asks to.
void serve_connection(boost::asio::ip::tcp::socket& socket, const Handler& handler);

}  // namespace morvek::http
