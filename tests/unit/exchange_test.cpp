#include "http/detail/exchange.hpp"

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>

namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using morvek::http::ResponseWriter;
using morvek::http::detail::Exchange;
using morvek::http::detail::ResponseMessage;

// The head as Beast's own serializer writes the message.
std::string beast_head(ResponseMessage& message) {
  bhttp::response_serializer<bhttp::string_body> serializer(message);
  serializer.split(true);
  std::string out;
  while (!serializer.is_header_done()) {
    beast::error_code ec;
    std::size_t taken = 0;
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (const auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
        taken += b.size();
      }
    });
    EXPECT_FALSE(ec) << ec.message();
    if (ec) break;
    serializer.consume(taken);
  }
  return out;
}

struct HeadCase {
  std::string_view name;
  unsigned version;
  unsigned status;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;
  bool keep_alive;
  friend void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }
};
class ResponseHeadTest : public testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHeadTest, WritesTheBytesBeastsSerializerWrites) {
  const HeadCase& c = GetParam();
  ResponseMessage message;
  message.version(c.version);
  message.result(c.status);
  for (const auto& [name, value] : c.fields) message.insert(name, value);
  message.keep_alive(c.keep_alive);
  // As response_message builds it: only an answer that may carry a body gets a length.
  if (c.status / 100 != 1 && c.status != 204 && c.status != 304) {
    message.body() = c.body;
    message.prepare_payload();
  }
  const std::string head = morvek::http::detail::response_head(message);
  EXPECT_EQ(head, beast_head(message));
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
}

using Fields = std::vector<std::pair<std::string, std::string>>;
const Fields kTyped{{"Content-Type", "text/html; charset=utf-8"},
                    {"Date", "Sun, 06 Nov 1994 08:49:37 GMT"}};

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseHeadTest,
    testing::Values(HeadCase{"OkWithBodyKeptAlive", 11, 200, kTyped, "<p>hi</p>", true},
                    HeadCase{"OkWithBodyClosing", 11, 200, kTyped, "<p>hi</p>", false},
                    HeadCase{"OkWithEmptyBody", 11, 200, {}, "", true},
                    HeadCase{"Http10KeptAlive", 10, 200, kTyped, "x", true},
                    HeadCase{"Http10Closing", 10, 404, kTyped, "404 page not found\n", false},
                    HeadCase{"NoContent", 11, 204, kTyped, "", true},
                    HeadCase{"NotModifiedClosing", 11, 304, {{"ETag", "\"abc\""}}, "", false},
                    HeadCase{"SwitchingProtocols", 11, 101, {{"Upgrade", "websocket"}}, "", true},
                    HeadCase{"Continue", 11, 100, {}, "", true},
                    HeadCase{"RepeatedHeaders",
                             11,
                             200,
                             {{"Set-Cookie", "a=1"}, {"Vary", "Accept"}, {"Set-Cookie", "b=2"}},
                             "ok",
                             true},
                    HeadCase{"UnknownHeaderAndEmptyValue",
                             11,
                             303,
                             {{"X-Custom-Thing", ""}, {"Location", "/llm/"}},
                             "<a>",
                             true},
                    HeadCase{"ServerError", 11, 503, {}, "503 Service Unavailable", false},
                    HeadCase{"UncommonStatus", 11, 299, {}, "odd", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A peer in memory: reads take from the bytes it was given.
struct BytesStream {
  std::string_view in;

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = in.empty() ? beast::error_code(net::error::eof) : beast::error_code();
    const std::size_t n = net::buffer_copy(buffers, net::buffer(in.data(), in.size()));
    in.remove_prefix(n);
    return n;
  }
  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    return read_some(buffers, ec);
  }
};

// Drives an exchange over the bytes as a connection does, up to the request being whole.
class ExchangeTest : public testing::Test {
 protected:
  Exchange::Next read_request(std::string_view bytes) {
    stream_.in = bytes;
    beast::error_code ec;
    bhttp::read_header(stream_, buffer_, exchange_.parser(), ec);
    Exchange::Next next = exchange_.on_head(ec);
    if (next != Exchange::Next::kReadBody) return next;
    continue_owed_ = exchange_.continue_owed();
    exchange_.start_body();
    while (next == Exchange::Next::kReadBody) {
      exchange_.next_piece();
      bhttp::read_some(stream_, buffer_, exchange_.parser(), ec);
      next = exchange_.on_piece(ec);
    }
    return next;
  }

  BytesStream stream_;
  beast::flat_buffer buffer_;
  Exchange exchange_;
  bool continue_owed_ = false;
};

TEST_F(ExchangeTest, HeadIsAnsweredByTheHeadAloneAndKeepsTheConnection) {
  ASSERT_EQ(read_request("HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n"), Exchange::Next::kHandle);
  ResponseWriter w;
  w.write("hello");
  exchange_.answer(w);
  EXPECT_TRUE(exchange_.head_bytes().starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(exchange_.head_bytes().find("Content-Length: 5\r\n"), std::string_view::npos);
  EXPECT_EQ(exchange_.body_bytes(), "");
  EXPECT_TRUE(exchange_.keep_alive());
}

TEST_F(ExchangeTest, MissingHostIsRefusedAndCloses) {
  ASSERT_EQ(read_request("GET / HTTP/1.1\r\n\r\n"), Exchange::Next::kRefuse);
  EXPECT_EQ(exchange_.head_bytes(),
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Connection: close\r\n\r\n400 Bad Request: missing required Host header");
  EXPECT_EQ(exchange_.body_bytes(), "");
  EXPECT_FALSE(exchange_.keep_alive());
}

TEST_F(ExchangeTest, PeerGoneBeforeAHeadClosesWithoutAWord) {
  EXPECT_EQ(read_request(""), Exchange::Next::kClose);
}

TEST_F(ExchangeTest, ContinueIsOwedAndTheFormIsReadFromTheBody) {
  ASSERT_EQ(read_request("POST /f?q=2 HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                         "Content-Type: application/x-www-form-urlencoded\r\n"
                         "Content-Length: 7\r\nConnection: close\r\n\r\na=1&b=x"),
            Exchange::Next::kHandle);
  EXPECT_TRUE(continue_owed_);
  EXPECT_EQ(exchange_.kept_body(), 7u);
  EXPECT_GT(exchange_.parse_form(), 0u);
  EXPECT_EQ(exchange_.request().form_value("a"), "1");
  EXPECT_EQ(exchange_.request().form_value("b"), "x");
  EXPECT_EQ(exchange_.request().form_value("q"), "2");
  ResponseWriter w;
  w.set_status(204);
  w.write("dropped");
  exchange_.answer(w);
  EXPECT_EQ(exchange_.head_bytes().find("Content-Length"), std::string_view::npos);
  EXPECT_NE(exchange_.head_bytes().find("Connection: close\r\n"), std::string_view::npos);
  EXPECT_EQ(exchange_.body_bytes(), "");
  EXPECT_FALSE(exchange_.keep_alive());
}

TEST_F(ExchangeTest, BodyThatBreaksOffClosesWithoutAnAnswer) {
  EXPECT_EQ(read_request("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc"),
            Exchange::Next::kClose);
}

}  // namespace
