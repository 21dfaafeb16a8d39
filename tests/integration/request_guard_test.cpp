#include "server/request_guard.hpp"

#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "server/handlers_llm.hpp"
#include "support/fresh_state.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::raw_exchange;
using morvek::testing::TestServer;

class RequestGuardTest : public ::testing::Test {
 protected:
  RequestGuardTest() {
    fake_.set_models({"m1"});
    fake_.set_generation({"ok"}, 1, 1);
    morvek::llm::store_endpoint(fake_.base_url(), std::string("mistral:7b"));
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

  morvek::testing::FreshState fresh_;
  FakeOllama fake_;
  std::unique_ptr<TestServer> server_ = TestServer::with_routes();
};

TEST_F(RequestGuardTest, RefusesReboundHostsBeforeAnyHandler) {
  for (const std::string target :
       {"/", "/api/stats", "/api/llm/history", "/api/llm/select?model=evil"}) {
    SCOPED_TRACE(target);
    const auto r = send("GET", target, "attacker.example:4568", "");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, "403 Forbidden: host not allowed\n");
    EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_EQ(morvek::llm::read_active_model(), "mistral:7b");
  EXPECT_EQ(send("GET", "/api/stats", "localhost:4568", "").status, 200);
  const auto http10 = morvek::testing::parse_response(
      raw_exchange(server_->port(), "GET /api/stats HTTP/1.0\r\n\r\n"));
  EXPECT_EQ(http10.status, 200);
}

TEST_F(RequestGuardTest, CrossSiteRequestsChangeNothingAndSendNothing) {
  const std::vector<std::string> hostile = {
      "Sec-Fetch-Site: cross-site\r\n",
      "Sec-Fetch-Site: same-site\r\n",
      "Origin: http://attacker.example\r\n",
      "Origin: null\r\n",
      "Sec-Fetch-Site: cross-site\r\nOrigin: http://127.0.0.1:4568\r\n",
  };
  for (const std::string route : {"/api/llm/select", "/api/llm/query", "/api/llm/models?host=x"}) {
    for (const std::string method : {"GET", "POST", "PUT"}) {
      for (const auto& headers : hostile) {
        SCOPED_TRACE(method + " " + route + " " + headers);
        const auto r = send(method, route, "127.0.0.1:4568", headers);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.body, "403 Forbidden: cross-site request refused\n");
      }
    }
  }
  EXPECT_EQ(morvek::llm::read_active_model(), "mistral:7b");
  EXPECT_EQ(fake_.request_count(), 0u);
  EXPECT_TRUE(morvek::server::copy_history().empty());
}

TEST_F(RequestGuardTest, OwnPagesTypedAddressesAndCurlStillWork) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  struct Case {
    std::string name, method, target, headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"HtmxQuery", "POST", "/api/llm/query", "Sec-Fetch-Site: same-origin\r\nHX-Request: true\r\n",
       200},
      {"OriginOnlyQuery", "POST", "/api/llm/query", "Origin: http://" + host + "\r\n", 200},
      {"CurlModels", "GET", "/api/llm/models?host=" + fake_.base_url(), "", 200},
      {"TypedSelect", "GET", "/api/llm/select?model=typed", "Sec-Fetch-Site: none\r\n", 303},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.method, c.target, host, c.headers).status, c.status);
  }
  EXPECT_EQ(morvek::server::copy_history().size(), 2u);
  EXPECT_EQ(morvek::llm::read_active_model(), "typed");  // a GET reads the query, not the body
}

}  // namespace
