#include "http/server.hpp"

#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::testing::parse_response;
using morvek::testing::raw_exchange;
using morvek::testing::TestServer;

// Echoes what the handler saw, so a test reads back the request as parsed.
void echo(ResponseWriter& w, const Request& r) {
  w.set_header("Content-Type", "text/plain");
  w.write(r.method + "|" + r.path + "|" + r.raw_query + "|" + std::string(r.form_value("f")));
}

TEST(HttpServerTest, ReadsMethodPathQueryAndForm) {
  TestServer server(echo);
  struct Case {
    std::string name, bytes, want;
  };
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  const std::vector<Case> cases = {
      {"AnyMethodToken", "PURGE /a%20b?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "PURGE|/a b|x=1|"},
      {"QueryField", "GET /?f=a+b%21&f=2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       "GET|/|f=a+b%21&f=2|a b!"},
      {"BodyBeatsQuery",
       "POST /?f=q HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + form +
           "Content-Length: 3\r\n\r\nf=b",
       "POST|/|f=q|b"},
      {"GetBodyIgnored",
       "GET /?f=q HTTP/1.1\r\nHost: h\r\nConnection: close\r\n" + form +
           "Content-Length: 3\r\n\r\nf=b",
       "GET|/|f=q|q"},
      {"AbsoluteTarget",
       "GET http://example/p?f=z HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "GET|/p|f=z|z"},
      {"Http10WithoutHost", "GET /x HTTP/1.0\r\n\r\n", "GET|/x||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = parse_response(raw_exchange(server.port(), c.bytes + ""));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.want);
  }
}

TEST(HttpServerTest, RefusesMalformedRequests) {
  TestServer server(echo);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET / HTTP/1.1\r\n\r\n", "400 Bad Request: missing required Host header"},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", "400 Bad Request"},
      {"GET nopath HTTP/1.1\r\nHost: h\r\n\r\n", "400 Bad Request"},
      {"\x01\x02 garbage\r\n\r\n", "400 Bad Request"},
  };
  for (const auto& [bytes, body] : cases) {
    SCOPED_TRACE(bytes);
    const auto r = parse_response(raw_exchange(server.port(), bytes));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.headers.at("connection"), "close");
  }
}

TEST(HttpServerTest, KeepsConnectionsAliveForBothVersions) {
  TestServer server(echo);
  // Two requests on one connection; the second closes it.
  const auto out11 = raw_exchange(server.port(),
                                  "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                  "GET /2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out11.find("GET|/1||"), std::string::npos);
  EXPECT_NE(out11.find("GET|/2||"), std::string::npos);
  const auto out10 = raw_exchange(server.port(),
                                  "GET /1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"
                                  "GET /2 HTTP/1.0\r\n\r\n");
  EXPECT_NE(out10.find("Connection: keep-alive"), std::string::npos);
  EXPECT_NE(out10.find("GET|/2||"), std::string::npos);
}

TEST(HttpServerTest, AnswersExpectContinueAndDropsOversizeForms) {
  TestServer server(echo);
  const std::string big = "f=" + std::string(10u << 20, 'x');
  const auto out = raw_exchange(
      server.port(),
      "POST /?f=fromquery HTTP/1.1\r\nHost: h\r\nConnection: close\r\nExpect: 100-continue\r\n"
      "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
          std::to_string(big.size()) + "\r\n\r\n" + big);
  ASSERT_EQ(out.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0), 0u);
  const auto r = parse_response(out.substr(25));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "POST|/|f=fromquery|fromquery");
}

TEST(HttpServerTest, SniffsUntypedBodiesOnly) {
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

}  // namespace
