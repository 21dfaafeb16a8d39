// Raw bytes of one or more requests, fed in memory through the exchange a connection drives
// (parser, host check, body pieces, form), the route table, and the server's own answer
// writer. Property: no crash, and every answer is a well-formed HTTP response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "check.hpp"
#include "http/detail/exchange.hpp"
#include "server/server.hpp"

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using morvek::http::ResponseWriter;
using morvek::http::detail::Exchange;

// A connection in memory: reads come from the input, what is sent goes to `out`.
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
};

const morvek::http::Handler& routes() {
  static const morvek::http::Handler handler = [] {
    auto h = morvek::server::build_handler();
    FUZZ_CHECK(h.has_value());
    return *h;
  }();
  return handler;
}

// Sends what the exchange has to send, and notes what it was for check_answers.
void send(MemoryStream& stream, const Exchange& exchange, char kind, std::string& written) {
  stream.out.append(exchange.head_bytes()).append(exchange.body_bytes());
  written += kind;
}

// Reads the body the way a connection does, piece by piece; false when it broke off.
bool read_body(MemoryStream& stream, beast::flat_buffer& buffer, Exchange& exchange,
               std::string& written) {
  if (exchange.continue_owed()) {
    stream.out += morvek::http::detail::kContinue;
    written += 'C';
  }
  exchange.start_body();
  for (;;) {
    exchange.next_piece();
    beast::error_code ec;
    bhttp::read_some(stream, buffer, exchange.parser(), ec);
    switch (exchange.on_piece(ec)) {
      case Exchange::Next::kReadBody:
        continue;
      case Exchange::Next::kHandle:
        return true;
      default:
        return false;
    }
  }
}

// Serves one request from the stream through the exchange a connection drives, in memory;
// false when the connection would close.
bool serve_one(MemoryStream& stream, beast::flat_buffer& buffer, std::string& written) {
  Exchange exchange;
  beast::error_code ec;
  bhttp::read_header(stream, buffer, exchange.parser(), ec);
  switch (exchange.on_head(ec)) {
    case Exchange::Next::kClose:
      return false;
    case Exchange::Next::kRefuse:
      send(stream, exchange, 'R', written);
      return false;
    case Exchange::Next::kReadBody:
      if (!read_body(stream, buffer, exchange, written)) return false;
      break;
    case Exchange::Next::kHandle:
      break;
  }
  (void)exchange.parse_form();
  ResponseWriter w;
  // Handlers that would call an Ollama server are left out: they need a peer.
  if (morvek::server::never_blocks(exchange.request())) routes()(w, exchange.request());
  exchange.answer(w);
  send(stream, exchange, exchange.request().method == "HEAD" ? 'H' : 'G', written);
  return exchange.keep_alive();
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
