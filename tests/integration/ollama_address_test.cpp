/*
 * Calls the console's handlers in process and lets them talk to a FakeOllama over HTTP, then
 * compares what the page shows with the requests the fake recorded. The fixture owns the endpoint
 * and history that the handlers take as arguments, so what a test stores in endpoint_ decides
 * where the next query goes. One test covers an address typed with a trailing slash, the
 * parameterized one how a generation request follows a redirect.
 */
#include "site/console_state.hpp"
#include "site/handlers_llm.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "llm/models.hpp"
#include "llm/state.hpp"

namespace {

using morvek::testing::FakeOllama;
using morvek::testing::Reply;

// The page for the fake's default generation reply; no test here sets another text.
const std::string kAnswer = "<pre style=\"white-space:pre-wrap;\">Hello, world</pre>";

// The console's handlers called directly, against a fake Ollama whose router
// redirects as the real one does.
class OllamaAddressTest : public testing::Test {
 protected:
  // The form is filled in directly, with no encoded body to parse. The result is copied into a
  // string because w ends with the call.
  std::string query(const std::string& prompt) {
    morvek::http::Request r;
    r.method = "POST";
    r.form.fields = {{"prompt", prompt}};
    morvek::http::ResponseWriter w;
    morvek::site::llmQueryHandler(endpoint_, history_, w, r);
    return std::string(w.body());
  }
  static std::string handler_body(const morvek::http::Handler& handler,
                                  const std::string& raw_query = "") {
    morvek::http::Request r;
    r.method = "GET";
    r.raw_query = raw_query;
    morvek::http::ResponseWriter w;
    handler(w, r);
    return std::string(w.body());
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }

  morvek::llm::ActiveEndpoint endpoint_;
  morvek::site::History history_;
  FakeOllama fake_;
};

TEST_F(OllamaAddressTest, AddressWithTrailingSlashReachesEachPathDirectly) {
  const std::string typed = fake_.base_url() + "/";
  EXPECT_NE(handler_body(morvek::site::llmModelsHandler, "host=" + typed)
                .find("<h2>Модели на " + typed + "</h2>"),
            std::string::npos);
  endpoint_.store(typed, std::string("mistral:7b"));
  EXPECT_EQ(query("hi"), kAnswer);
  // Binds the endpoint and the probe limits, which leaves the two-argument form that handler_body
  // expects.
  const auto status = [this](morvek::http::ResponseWriter& w, const morvek::http::Request& r) {
    morvek::site::llmStatusHandler(endpoint_, morvek::site::kStatusProbeLimits, w, r);
  };
  EXPECT_NE(handler_body(status).find("Ollama: online"), std::string::npos);
  // No hop through the router's redirect, and the address stays as typed.
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET /api/tags", "POST /api/generate", "GET /api/tags"}));
  EXPECT_EQ(endpoint_.host(), typed);
}

struct RedirectCase {
  std::string name;
  int status;
  std::string answer;  // what the console shows
  std::string then;    // the method of the request that follows the redirect
  bool body_kept;
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
};
class GenerateRedirectTest : public OllamaAddressTest,
                             public testing::WithParamInterface<RedirectCase> {};

TEST_P(GenerateRedirectTest, PostStaysAPostExceptAfterSeeOther) {
  const RedirectCase& c = GetParam();
  // The first path only redirects, and its Location has no host, so it must be resolved against
  // the fake's address. The endpoint's /old prefix is what sends the query there: /old plus
  // /api/generate.
  fake_.set_reply("/old/api/generate", Reply{.status = c.status, .location = "/api/generate"});
  endpoint_.store(fake_.base_url() + "/old", std::string("mistral:7b"));
  EXPECT_EQ(query("hi"), c.answer);
  const auto requests = fake_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method + " " + requests[0].target, "POST /old/api/generate");
  EXPECT_EQ(requests[1].method + " " + requests[1].target, c.then + " /api/generate");
  EXPECT_EQ(requests[1].body, c.body_kept ? requests[0].body : "");
  // Without this, two empty bodies would pass the comparison above.
  EXPECT_NE(requests[0].body, "");
}

// HTTP lets clients turn a POST into a GET on 301 and 302; here both must repeat the POST with its
// body, as 307 and 308 require. Only 303 changes the method and drops the body.
INSTANTIATE_TEST_SUITE_P(
    Table, GenerateRedirectTest,
    testing::Values(RedirectCase{"MovedPermanently", 301, kAnswer, "POST", true},
                    RedirectCase{"Found", 302, kAnswer, "POST", true},
                    // The server asked for a GET; the generation route answers that with 405.
                    RedirectCase{
                        "SeeOther", 303,
                        "<p style='color:red;'>Ошибка: Ollama вернула статус 405 Method Not "
                        "Allowed</p>",
                        "GET", false},
                    RedirectCase{"TemporaryRedirect", 307, kAnswer, "POST", true},
                    RedirectCase{"PermanentRedirect", 308, kAnswer, "POST", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
