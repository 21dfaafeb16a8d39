#include "http/connection.hpp"

#include <array>
#include <chrono>
#include <string>

#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/form.hpp"
#include "http/request_target.hpp"
#include "http/response_finish.hpp"

namespace morvek::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::asio::ip::tcp;
using Parser = bhttp::request_parser<bhttp::buffer_body>;

constexpr std::size_t kHeaderLimit = 1u << 20;

// A fixed answer for a request that never reaches a handler; the connection closes after it.
void send_error_and_close(tcp::socket& socket, std::string_view status_line,
                          std::string_view text) {
  std::string reply = "HTTP/1.1 ";
  reply.append(status_line)
      .append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n")
      .append(text);
  beast::error_code ignored;
  boost::asio::write(socket, boost::asio::buffer(reply), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// How much of a body is kept: forms are parsed up to their limit (one byte
// more shows the limit was passed); any other body is read and dropped.
std::size_t body_keep_limit(std::string_view content_type) {
  const auto media = content_type.substr(0, content_type.find(';'));
  const auto trimmed = media.substr(0, media.find_last_not_of(" \t") + 1);
  if (iequals(trimmed, "application/x-www-form-urlencoded")) return kMaxFormBody + 1;
  if (iequals(trimmed, "multipart/form-data")) return kMaxMultipartBody + 1;
  return 0;
}

// Reads the body in pieces, so no size is too large to drain.
bool read_body(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser,
               std::string& body, std::size_t keep) {
  std::array<char, 64 * 1024> piece;
  while (!parser.is_done()) {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    beast::error_code ec;
    bhttp::read(socket, buffer, parser, ec);
    if (ec && ec != bhttp::error::need_buffer) return false;
    const std::size_t got = piece.size() - parser.get().body().size;
    if (body.size() < keep) body.append(piece.data(), std::min(got, keep - body.size()));
  }
  return true;
}

void send_response(tcp::socket& socket, const Request& request, ResponseWriter& w,
                   bool keep_alive, beast::error_code& ec) {
  finish_response(w, std::chrono::system_clock::now());
  bhttp::response<bhttp::string_body> res;
  res.version(request.version);
  res.result(static_cast<unsigned>(w.status()));
  for (const auto& [name, value] : w.headers()) res.insert(name, value);
  res.body() = std::move(w.body());
  res.keep_alive(keep_alive);
  res.prepare_payload();
  bhttp::response_serializer<bhttp::string_body> serializer(res);
  if (request.method == "HEAD") {
    bhttp::write_header(socket, serializer, ec);
  } else {
    bhttp::write(socket, serializer, ec);
  }
}

enum class ReadResult { kRequest, kClosed };

// Reads one request; answers and closes by itself when the request is unfit to serve.
ReadResult read_request(tcp::socket& socket, beast::flat_buffer& buffer, Request& out,
                        bool& keep_alive) {
  Parser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  beast::error_code ec;
  bhttp::read_header(socket, buffer, parser, ec);
  if (ec == bhttp::error::header_limit) {
    send_error_and_close(socket, "431 Request Header Fields Too Large", "431 Request Header Fields Too Large");
    return ReadResult::kClosed;
  }
  if (ec == bhttp::error::end_of_stream || ec == boost::asio::error::eof ||
      ec == boost::asio::error::connection_reset || ec == boost::asio::error::operation_aborted ||
      ec == boost::asio::error::bad_descriptor) {
    return ReadResult::kClosed;
  }
  if (ec) {
    send_error_and_close(socket, "400 Bad Request", "400 Bad Request");
    return ReadResult::kClosed;
  }
  const auto& head = parser.get();
  // HTTP/1.1 makes Host mandatory.
  if (head.version() >= 11 && head.find(bhttp::field::host) == head.end()) {
    send_error_and_close(socket, "400 Bad Request", "400 Bad Request: missing required Host header");
    return ReadResult::kClosed;
  }
  auto target = parse_target(head.target());
  if (!target) {
    send_error_and_close(socket, "400 Bad Request", "400 Bad Request");
    return ReadResult::kClosed;
  }
  out = Request{};
  out.method = std::string(head.method_string());
  out.version = static_cast<int>(head.version());
  out.path = std::move(target->path);
  out.raw_query = std::move(target->raw_query);
  for (const auto& field : head) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (head.version() >= 11 && !parser.is_done() && iequals(out.header("Expect"), "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(kContinue), ec);
    if (ec) return ReadResult::kClosed;
  }
  keep_alive = head.keep_alive();
  const std::string content_type(out.header("Content-Type"));
  std::string body;
  if (!read_body(socket, buffer, parser, body, body_keep_limit(content_type))) {
    return ReadResult::kClosed;
  }
  keep_alive = keep_alive && parser.get().keep_alive();
  out.form = request_form(out.method, content_type, out.raw_query, body);
  return ReadResult::kRequest;
}

}  // namespace

void serve_connection(tcp::socket& socket, const Handler& handler) {
  beast::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  beast::flat_buffer buffer;
  for (;;) {
    Request request;
    bool keep_alive = false;
    if (read_request(socket, buffer, request, keep_alive) == ReadResult::kClosed) return;
    ResponseWriter w;
    try {
      handler(w, request);
    } catch (...) {
      // A handler that fails unexpectedly takes only its own connection down.
      send_error_and_close(socket, "500 Internal Server Error", "500 Internal Server Error");
      return;
    }
    beast::error_code ec;
    send_response(socket, request, w, keep_alive, ec);
    if (ec || !keep_alive) {
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
  }
}

}  // namespace morvek::http
