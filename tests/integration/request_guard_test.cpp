#include "site/request_guard.hpp"

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "site/handlers_llm.hpp"
#include "support/golden.hpp"
#include "support/history_entries.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::raw_exchange;
using morvek::testing::TestServer;

// A test name made of a request target's letters and digits.
std::string target_name(const std::string& target) {
  std::string name;
  for (const char c : target) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  return name.empty() ? "Root" : name;
}

class RequestGuardTest : public ::testing::Test {
 protected:
  RequestGuardTest() {
    fake_.set_models({"m1"});
    fake_.set_generation({"ok"}, 1, 1);
    console_->endpoint.store(fake_.base_url(), std::string("mistral:7b"));
  }
  // One request to a route with the given Host and extra header lines.
  morvek::testing::RawResponse send(const std::string& method, const std::string& target,
                                    const std::string& host, const std::string& headers) {
    const std::string body = "host=" + fake_.base_url() + "&model=evil&prompt=hi";
    return morvek::testing::parse_response(raw_exchange(
        server_->port(),
        method + " " + target + " HTTP/1.1\r\nHost: " + host +
            "\r\nConnection: close\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
            headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  }

  FakeOllama fake_;
  std::shared_ptr<morvek::site::ConsoleState> console_ =
      std::make_shared<morvek::site::ConsoleState>();
  std::unique_ptr<TestServer> server_ = TestServer::with_routes(console_);
};

class ReboundHostTest : public RequestGuardTest, public testing::WithParamInterface<std::string> {};

TEST_P(ReboundHostTest, IsForbiddenBeforeAnyHandler) {
  const auto r = send("GET", GetParam(), "attacker.example:4568", "");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "403 Forbidden: host not allowed\n");
  EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(console_->endpoint.model(), "mistral:7b");
}

INSTANTIATE_TEST_SUITE_P(Targets, ReboundHostTest,
                         testing::Values("/", "/api/stats", "/api/llm/history",
                                         "/api/llm/select?model=evil"),
                         [](const auto& info) { return target_name(info.param); });

TEST_F(RequestGuardTest, ServesLocalHostsAndRequestsWithoutHost) {
  EXPECT_EQ(send("GET", "/api/stats", "localhost:4568", "").status, 200);
  const auto http10 = morvek::testing::parse_response(
      raw_exchange(server_->port(), "GET /api/stats HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(http10.status, 200);
}

// A target in absolute form names the host itself; the Host line is then not what is judged.
TEST_F(RequestGuardTest, JudgesTheHostOfAnAbsoluteTarget) {
  const auto rebound = send("GET", "http://attacker.example:4568/api/stats", "127.0.0.1:4568", "");
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, "403 Forbidden: host not allowed\n");
  EXPECT_EQ(send("GET", "http://127.0.0.1:4568/api/stats", "attacker.example:4568", "").status,
            200);
}

// A Host that is no host[:port] is a malformed request, not a foreign host.
TEST_F(RequestGuardTest, RefusesAMalformedHostAsABadRequest) {
  for (const char* host :
       {"", "user@127.0.0.1:4568", "127.0.0.1:4568/path", "127.0.0.1:4568, attacker.example"}) {
    EXPECT_EQ(send("GET", "/api/stats", host, "").status, 400) << host;
  }
  EXPECT_EQ(send("GET", "/api/stats", "127.0.0.1:4568", "Host: 127.0.0.1:4568\r\n").status, 400);
}

// Header lines a browser sends when another site makes the request.
struct Hostile {
  std::string name, lines;
  friend void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }
};

const Hostile kHostile[] = {
    {"CrossSite", "Sec-Fetch-Site: cross-site\r\n"},
    {"SameSite", "Sec-Fetch-Site: same-site\r\n"},
    {"OtherOrigin", "Origin: http://attacker.example\r\n"},
    {"NullOrigin", "Origin: null\r\n"},
    {"CrossSiteWithOwnOrigin", "Sec-Fetch-Site: cross-site\r\nOrigin: http://127.0.0.1:4568\r\n"},
};

// Each route that acts on the user's behalf, by each method, with each hostile header.
class CrossSiteTest
    : public RequestGuardTest,
      public testing::WithParamInterface<std::tuple<std::string, std::string, Hostile>> {};

TEST_P(CrossSiteTest, ChangesNothingAndSendsNothing) {
  const auto& [route, method, hostile] = GetParam();
  const auto r = send(method, route, "127.0.0.1:4568", hostile.lines);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "403 Forbidden: cross-site request refused\n");
  EXPECT_EQ(console_->endpoint.model(), "mistral:7b");
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_TRUE(morvek::testing::entries_of(console_->history).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, CrossSiteTest,
    testing::Combine(testing::Values("/api/llm/select", "/api/llm/query", "/api/llm/models?host=x"),
                     testing::Values("GET", "POST", "PUT"), testing::ValuesIn(kHostile)),
    [](const auto& info) {
      return target_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param) + "_" +
             std::get<2>(info.param).name;
    });

struct AllowedCase {
  std::string name, method, target, headers;
  int status;
  std::size_t history;  // entries recorded by the request
  std::string model;    // the active model after it
  friend void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }
};

class AllowedRequestTest : public RequestGuardTest,
                           public testing::WithParamInterface<AllowedCase> {};

// The origin and the models' host are only known once the fixture runs: "{self}" stands for
// morvek's own host and port, "{fake}" for the fake Ollama's address.
TEST_P(AllowedRequestTest, OwnPagesTypedAddressesAndCurlStillWork) {
  const auto& c = GetParam();
  const std::string self = "127.0.0.1:" + std::to_string(server_->port());
  const auto fill = [&](std::string text) {
    return morvek::testing::replace_all(
        morvek::testing::replace_all(std::move(text), "{self}", self), "{fake}", fake_.base_url());
  };
  EXPECT_EQ(send(c.method, fill(c.target), self, fill(c.headers)).status, c.status);
  EXPECT_EQ(morvek::testing::entries_of(console_->history).size(), c.history);
  EXPECT_EQ(console_->endpoint.model(), c.model);
}

const AllowedCase kAllowedCases[] = {
    {"HtmxQuery", "POST", "/api/llm/query", "Sec-Fetch-Site: same-origin\r\nHX-Request: true\r\n",
     200, 1, "mistral:7b"},
    {"OriginOnlyQuery", "POST", "/api/llm/query", "Origin: http://{self}\r\n", 200, 1,
     "mistral:7b"},
    {"CurlModels", "GET", "/api/llm/models?host={fake}", "", 200, 0, "mistral:7b"},
    // A GET reads the query, not the body (which names the model "evil").
    {"TypedSelect", "GET", "/api/llm/select?model=typed", "Sec-Fetch-Site: none\r\n", 303, 0,
     "typed"},
};

INSTANTIATE_TEST_SUITE_P(Table, AllowedRequestTest, testing::ValuesIn(kAllowedCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
