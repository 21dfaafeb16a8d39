#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace morvek::http::detail {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
using ResponseMessage = boost::beast::http::response<boost::beast::http::string_body>;

// Largest request head read; a larger one is answered 431.
inline constexpr std::size_t kHeaderLimit = 1u << 20;

// A request that never reaches a handler: its answer, after which the connection closes.
struct Refusal {
  std::string_view status_line;  // "400 Bad Request"
  std::string_view text;         // the plain-text body
};

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A parser set up for one request: the head limit, no body limit (bodies are drained).
void prepare_parser(RequestParser& parser);

// The refusal for a head that failed to parse; none when the peer just went away.
[[nodiscard]] std::variant<std::monostate, Refusal> refusal_for_read_error(
    boost::beast::error_code ec);

// The request a parsed head describes, or why it cannot be served.
[[nodiscard]] std::variant<Request, Refusal> request_from_head(const RequestParser& parser);

// Whether a "100 Continue" is owed before the body is read.
[[nodiscard]] bool expects_continue(const Request& request, const RequestParser& parser);

// How much of a body is kept: forms up to their limit and one byte more, to
// show the limit was passed; any other body is read and dropped.
[[nodiscard]] std::size_t body_keep_limit(std::string_view content_type);

// The bytes of a refusal: status line, plain-text type, Connection: close, the text.
[[nodiscard]] std::string refusal_bytes(const Refusal& refusal);

// Adds what the server adds after a handler: Content-Type by sniffing when none was set
// and the body is not empty, and Date. Content-Length and Connection are the message's,
// set by response_message.
void finish_response(ResponseWriter& w, std::chrono::system_clock::time_point now);

// The message that answers the request: the handler's status, headers and body,
// with what the server adds (finish_response), Content-Length and Connection.
// The writer's body is moved out; a 1xx, 204 or 304 answer drops it.
[[nodiscard]] ResponseMessage response_message(const Request& request, ResponseWriter& w,
                                               bool keep_alive);

// The bytes of the message's status line and header fields, up to and with the
// blank line, as the message's own serializer writes them, in one piece.
[[nodiscard]] std::string response_head(const ResponseMessage& message);

}  // namespace morvek::http::detail
