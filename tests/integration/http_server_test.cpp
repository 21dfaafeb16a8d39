#include "http/server.hpp"

#include <cstdint>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/test_server.hpp"

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::testing::parse_response;
using morvek::testing::raw_exchange;
using morvek::testing::TestServer;
namespace net = boost::asio;
using net::ip::tcp;

// Echoes what the handler saw, so a test reads back the request as parsed.
void echo(ResponseWriter& w, const Request& r) {
  w.set_header("Content-Type", "text/plain");
  // GET /p?f=z gives "GET|/p|f=z|z"; without a field f the last part is empty.
  w.write(r.method + "|" + r.path + "|" + r.raw_query + "|" + std::string(r.form_value("f")));
}

// Raw request bytes, and the body of the answer.
struct ExchangeCase {
  std::string name, bytes, body;
  friend void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }
};

class HttpExchangeTest : public testing::TestWithParam<ExchangeCase> {
 protected:
  morvek::testing::RawResponse exchange() {
    return parse_response(raw_exchange(server_.port(), GetParam().bytes));
  }
  TestServer server_{echo};
};

class HttpReadTest : public HttpExchangeTest {};

TEST_P(HttpReadTest, ReadsMethodPathQueryAndForm) {
  const auto r = exchange();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, GetParam().body);
}

// Has to stay above kReadCases, whose initialisers use it: these variables are initialised in the
// order they are defined.
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

// The path is decoded while the raw query stays as sent. For f the first of several values wins,
// and a form body beats the query in a POST but is ignored in a GET. Each row gets its connection
// closed, by asking for it or by the HTTP/1.0 default.
const ExchangeCase kReadCases[] = {
    {"AnyMethodToken", "PURGE /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     "PURGE|/a b|x=1|"},
    {"QueryField", "GET /?f=a+b%21&f=2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     "GET|/|f=a+b%21&f=2|a b!"},
    {"BodyBeatsQuery",
     "POST /?f=q HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + kForm +
         "Content-Length: 3\r\n\r\nf=b",
     "POST|/|f=q|b"},
    {"GetBodyIgnored",
     "GET /?f=q HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + kForm +
         "Content-Length: 3\r\n\r\nf=b",
     "GET|/|f=q|q"},
    {"AbsoluteTarget", "GET http://example/p?f=z HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
     "GET|/p|f=z|z"},
    {"Http10WithoutHost", "GET /x HTTP/1.0\r\n\r\n", "GET|/x||"},
};

INSTANTIATE_TEST_SUITE_P(Table, HttpReadTest, testing::ValuesIn(kReadCases),
                         [](const auto& info) { return info.param.name; });

class HttpRefusalTest : public HttpExchangeTest {};

TEST_P(HttpRefusalTest, RefusesMalformedRequestsAndCloses) {
  const auto r = exchange();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, GetParam().body);
  // No row asks for the close, so this header shows the server's own decision.
  EXPECT_EQ(r.headers.at("connection"), "close");
}

// Only the missing Host, which HTTP/1.1 requires, is explained in the body; the others get the
// bare status text.
const ExchangeCase kMalformedCases[] = {
    {"MissingHost", "GET / HTTP/1.1\r\n\r\n", "400 Bad Request: missing required Host header"},
    {"BadEscape", "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "400 Bad Request"},
    {"TargetWithoutSlash", "GET nopath HTTP/1.1\r\nHost: h\r\n\r\n", "400 Bad Request"},
    {"Garbage", "\x01\x02 garbage\r\n\r\n", "400 Bad Request"},
};

INSTANTIATE_TEST_SUITE_P(Table, HttpRefusalTest, testing::ValuesIn(kMalformedCases),
                         [](const auto& info) { return info.param.name; });

TEST(HttpServerTest, KeepsConnectionsAliveForBothVersions) {
  TestServer server(echo);
  // Two requests on one connection; the second closes it.
  const auto out11 = raw_exchange(server.port(),
                                  "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                  "GET /2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out11.find("GET|/1||"), std::string::npos);
  EXPECT_NE(out11.find("GET|/2||"), std::string::npos);
  // HTTP/1.0 closes by default, so here the first request must ask for keep-alive and the second
  // ends the connection by saying nothing.
  const auto out10 = raw_exchange(server.port(),
                                  "GET /1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                  "GET /2 HTTP/1.0\r\n\r\n");
  EXPECT_NE(out10.find("Connection: keep-alive"), std::string::npos);
  EXPECT_NE(out10.find("GET|/2||"), std::string::npos);
}

TEST(HttpServerTest, AnswersExpectContinueAndDropsOversizeForms) {
  TestServer server(echo);
  // 10 << 20 is 10,485,760, so with "f=" the body has 10,485,762 bytes. It is too big to be parsed
  // as a form, yet the request succeeds and f comes from the query.
  const std::string big = "f=" + std::string(10u << 20, 'x');
  const auto out = raw_exchange(
      server.port(),
      "POST /?f=fromquery HTTP/1.1\r\nHost: h\r\nConnection: close\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(big.size()) + "\r\n\r\n" + big);
  ASSERT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  // Skips the interim answer checked above: 21 characters of status line and two CRLFs make 25.
  const auto r = parse_response(out.substr(25));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST|/|f=fromquery|fromquery");
}

TEST(HttpServerTest, SniffsUntypedBodiesOnly) {
  // One handler for three cases: a body without a type, which is sniffed; a type set by the
  // handler, which must survive although the body looks like HTML; and no body, which gets no type
  // at all.
  TestServer server([](ResponseWriter& w, const Request& r) {
    if (r.path == "/typed") w.set_header("Content-Type", "application/x-mine");
    if (r.path != "/empty") w.write("<p style='x'>hi</p>");
  });
  const auto untyped = morvek::testing::request(server.port(), "GET", "/");
  EXPECT_EQ(untyped.headers.at("content-type"), "text/html; charset=utf-8");
  const auto typed = morvek::testing::request(server.port(), "GET", "/typed");
  EXPECT_EQ(typed.headers.at("content-type"), "application/x-mine");
  const auto empty = morvek::testing::request(server.port(), "GET", "/empty");
  EXPECT_FALSE(empty.has("content-type"));
  EXPECT_EQ(empty.headers.at("content-length"), "0");
}

// Whether a connection to the address and port is taken: by the listen queue, served or not.
bool accepts_at(const net::ip::address& address, std::uint16_t port) {
  net::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({address, port}, ec);
  return !ec;
}

// Why IPv6's loopback address cannot tell the listeners apart here, if it cannot.
std::string no_ipv6_loopback() {
  net::io_context io;
  tcp::acceptor probe(io);
  boost::system::error_code ec;
  probe.open(tcp::v6(), ec);
  if (!ec) probe.bind({net::ip::address_v6::loopback(), 0}, ec);
  return ec ? "no IPv6 loopback to tell the listeners apart: " + ec.message() : "";
}

// A listener on every interface takes connections at IPv6's loopback address too; one on
// loopback alone takes none but those to 127.0.0.1, so nothing from another machine reaches it.
struct ListenCase {
  std::string name;
  bool loopback_only, accepts_at_ipv6;
  friend void PrintTo(const ListenCase& c, std::ostream* os) { *os << c.name; }
};

class HttpListenTest : public testing::TestWithParam<ListenCase> {};

TEST_P(HttpListenTest, TakesConnectionsOnlyWhereItListens) {
  if (const auto why = no_ipv6_loopback(); !why.empty()) GTEST_SKIP() << why;
  morvek::http::ServerOptions options;
  options.loopback_only = GetParam().loopback_only;
  const morvek::http::Route route{echo, morvek::http::Pace::kQuick};
  auto server = morvek::http::Server::listen(
      0, [&](const Request&) -> const morvek::http::Route& { return route; }, options);
  ASSERT_TRUE(server) << server.error().text();
  const auto port = (*server)->port();
  EXPECT_TRUE(accepts_at(net::ip::address_v4::loopback(), port));
  EXPECT_EQ(accepts_at(net::ip::address_v6::loopback(), port), GetParam().accepts_at_ipv6);
}

const ListenCase kListenCases[] = {
    {"EveryInterface", false, true},
    {"LoopbackOnly", true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, HttpListenTest, testing::ValuesIn(kListenCases),
                         [](const auto& info) { return info.param.name; });

// A test's server is reachable from this machine alone, whatever options the test gives it.
TEST(HttpServerTest, TestServerListensOnLoopbackOnly) {
  if (const auto why = no_ipv6_loopback(); !why.empty()) GTEST_SKIP() << why;
  const TestServer server(echo);
  EXPECT_TRUE(accepts_at(net::ip::address_v4::loopback(), server.port()));
  EXPECT_FALSE(accepts_at(net::ip::address_v6::loopback(), server.port()));
}

}  // namespace
