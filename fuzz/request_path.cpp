// Raw bytes of one or more requests, fed to the server core's parser, the host
// check and the route table in memory, the way a connection feeds them.
// Property: no crash, and every answer is a well-formed HTTP response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "check.hpp"
#include "http/detail/exchange.hpp"
#include "server/server.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using morvek::http::Request;
using morvek::http::ResponseWriter;

// A connection in memory: reads come from the input, writes go to `out`.
struct MemoryStream {
  std::string_view in;
  std::string out;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    if (in.empty()) {
      ec = net::error::eof;
      return 0;
    }
    const std::size_t n = net::buffer_copy(buffers, net::buffer(in.data(), in.size()));
    in.remove_prefix(n);
    ec = {};
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    return read_some(buffers, ec);
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    const std::size_t n = net::buffer_size(buffers);
    for (const auto b : beast::buffers_range_ref(buffers)) {
      out.append(static_cast<const char*>(b.data()), b.size());
    }
    ec = {};
    return n;
  }
  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }
};

const morvek::http::Handler& routes() {
  static const morvek::http::Handler handler = [] {
    auto h = morvek::server::build_handler();
    FUZZ_CHECK(h.has_value());
    return *h;
  }();
  return handler;
}

// Serves one request from the stream; false when the connection would close.
bool serve_one(MemoryStream& stream, beast::flat_buffer& buffer, std::string& written) {
  morvek::http::detail::RequestParser parser;
  morvek::http::detail::prepare_parser(parser);
  beast::error_code ec;
  bhttp::read_header(stream, buffer, parser, ec);
  if (ec) {
    const auto refusal = morvek::http::detail::refusal_for_read_error(ec);
    if (const auto* r = std::get_if<morvek::http::detail::Refusal>(&refusal)) {
      stream.out += morvek::http::detail::refusal_bytes(*r);
      written += 'R';
    }
    return false;
  }
  auto head = morvek::http::detail::request_from_head(parser);
  if (const auto* r = std::get_if<morvek::http::detail::Refusal>(&head)) {
    stream.out += morvek::http::detail::refusal_bytes(*r);
    written += 'R';
    return false;
  }
  Request request = std::move(std::get<Request>(head));
  bool keep_alive = parser.get().keep_alive();
  if (morvek::http::detail::expects_continue(request, parser)) {
    stream.out += morvek::http::detail::kContinue;
    written += 'C';
  }
  const std::size_t keep = morvek::http::detail::body_keep_limit(request.header("Content-Type"));
  std::string body;
  char piece[512];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    bhttp::read(stream, buffer, parser, ec);
    if (ec && ec != bhttp::error::need_buffer) return false;
    const std::size_t got = sizeof piece - parser.get().body().size;
    if (body.size() < keep) body.append(piece, std::min(got, keep - body.size()));
  }
  keep_alive = keep_alive && parser.get().keep_alive();
  request.form = morvek::http::request_form(request.method, request.header("Content-Type"),
                                            request.raw_query, body);
  ResponseWriter w;
  // Handlers that would call an Ollama server are left out: they need a peer.
  if (morvek::server::never_blocks(request)) routes()(w, request);
  auto message = morvek::http::detail::response_message(request, w, keep_alive);
  bhttp::response_serializer<bhttp::string_body> serializer(message);
  if (request.method == "HEAD") {
    bhttp::write_header(stream, serializer, ec);
  } else {
    bhttp::write(stream, serializer, ec);
  }
  written += request.method == "HEAD" ? 'H' : 'G';
  return keep_alive;
}

// Reads the answers back in the order they were written: 'C' an interim
// 100 Continue, 'H' the answer to a HEAD (no body follows), anything else a
// final answer. Each must parse whole, and nothing may be left over.
void check_answers(std::string_view out, const std::string& written) {
  beast::flat_buffer buffer;
  MemoryStream stream{out, {}};
  for (const char kind : written) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.skip(kind == 'H');
    beast::error_code ec;
    bhttp::read(stream, buffer, parser, ec);
    FUZZ_CHECK(!ec);
    const unsigned status = parser.get().result_int();
    if (kind == 'C') {
      FUZZ_CHECK(status == 100);
    } else {
      FUZZ_CHECK(status >= 200 && status <= 599);
    }
  }
  FUZZ_CHECK(buffer.size() == 0 && stream.in.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryStream stream{std::string_view(reinterpret_cast<const char*>(data), size), {}};
  beast::flat_buffer buffer;
  std::string written;  // what each answer was, in order; see check_answers
  while (serve_one(stream, buffer, written)) {
  }
  check_answers(stream.out, written);
  return 0;
}
