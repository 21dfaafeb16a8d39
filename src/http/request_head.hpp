#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/request.hpp"

namespace morvek::http {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Largest request head read; a larger one is answered 431.
inline constexpr std::size_t kHeaderLimit = 1u << 20;

// A request that never reaches a handler: its answer, after which the connection closes.
struct Refusal {
  std::string_view status_line;  // "400 Bad Request"
  std::string_view text;         // the plain-text body
};

// A parser set up for one request: the head limit, no body limit (bodies are drained).
void prepare_parser(RequestParser& parser);

// The refusal for a head that failed to parse; none when the peer just went away.
std::variant<std::monostate, Refusal> refusal_for_read_error(boost::beast::error_code ec);

// The request a parsed head describes, or why it cannot be served.
std::variant<Request, Refusal> request_from_head(const RequestParser& parser);

// Whether a "100 Continue" is owed before the body is read.
bool expects_continue(const Request& request, const RequestParser& parser);

// How much of a body is kept: forms up to their limit and one byte more, to
// show the limit was passed; any other body is read and dropped.
std::size_t body_keep_limit(std::string_view content_type);

// The bytes of a refusal: status line, plain-text type, Connection: close, the text.
std::string refusal_bytes(const Refusal& refusal);

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace morvek::http
