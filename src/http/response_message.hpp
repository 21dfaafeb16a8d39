#pragma once

#include <string>

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace morvek::http {

using ResponseMessage = boost::beast::http::response<boost::beast::http::string_body>;

// The message that answers the request: the handler's status, headers and body,
// with what the server adds (finish_response), Content-Length and Connection.
// The writer's body is moved out; a 1xx, 204 or 304 answer drops it.
ResponseMessage response_message(const Request& request, ResponseWriter& w, bool keep_alive);

// The bytes of the message's status line and header fields, up to and with the
// blank line, as the message's own serializer writes them, in one piece.
std::string response_head(const ResponseMessage& message);

}  // namespace morvek::http
