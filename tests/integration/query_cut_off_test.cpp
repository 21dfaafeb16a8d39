/*
 * Calls the query handler directly, without a server, against a fake Ollama whose stream breaks
 * off in a different way in each case. The handler writes into a local response and a history
 * owned by the fixture, and the test compares both: the page must show the escaped partial text
 * followed by the cause, while the history keeps the text raw.
 */
#include "site/handlers_llm.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "llm/state.hpp"
#include "support/history_entries.hpp"

namespace {

using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Reply;

std::string piece(const std::string& text) { return FakeOllama::piece_line("m", text); }

struct CutCase {
  std::string name;
  Reply reply;
  // Unescaped, unlike the page: "<b>a</b> b" is kept as it came, but shown as
  // "&lt;b&gt;a&lt;/b&gt; b".
  std::string answer;  // the text received, as kept in the history
  std::string shown;   // the console's whole answer; {base} is the fake's base URL
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};

// A stream that ends without its final object: the text received, then why.
class QueryCutOffTest : public testing::TestWithParam<CutCase> {
 protected:
  // The body runs after all members are built, so the fake already has its address although it is
  // declared last.
  QueryCutOffTest() { endpoint_.store(fake_.base_url(), std::string("m")); }
  morvek::llm::ActiveEndpoint endpoint_;
  morvek::site::History history_;
  FakeOllama fake_;
};

TEST_P(QueryCutOffTest, ShowsTheTextReceivedAndWhyItStopped) {
  const CutCase& c = GetParam();
  fake_.set_reply("/api/generate", c.reply);
  morvek::http::Request r;
  r.method = "POST";
  r.form.fields = {{"prompt", "hi"}};
  morvek::http::ResponseWriter w;
  morvek::site::llmQueryHandler(endpoint_, history_, w, r);
  // The expected text is a format string chosen at run time, hence fmt::runtime; cases without
  // {base} simply leave the argument unused. Any other brace in an expected text would have to be
  // doubled.
  EXPECT_EQ(w.body(), fmt::format(fmt::runtime(c.shown), fmt::arg("base", fake_.base_url())));
  // Nothing is lost: the partial answer is recorded, without counts.
  const auto history = morvek::testing::entries_of(history_);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Answer, c.answer);
  // Ollama sends the token counts in its final object, which no case delivers in readable form, so
  // both stay zero.
  EXPECT_EQ(history[0].PromptTokens, 0);
  EXPECT_EQ(history[0].AnswerTokens, 0);
}

Reply closed_after(std::vector<std::string> pieces) {
  Reply reply;
  for (std::string& p : pieces) reply.chunks.push_back(Chunk{std::move(p)});
  // This sets the case apart from BodyEndedWithoutFinalObject, which leaves the flag unset and
  // expects another cause: there the body ends properly and only the final object is lacking.
  reply.close_mid_reply = true;
  return reply;
}

// The causes cover a dropped connection, data that is not JSON, an object with a field of the
// wrong type, and a body that ends too soon. The HTML page yields no text, yet an empty answer is
// still recorded and an empty block shown.
INSTANTIATE_TEST_SUITE_P(
    Table, QueryCutOffTest,
    testing::Values(
        CutCase{"ConnectionClosedMidStream", closed_after({piece("<b>a</b>"), piece(" b")}),
                "<b>a</b> b",
                "<pre style=\"white-space:pre-wrap;\">&lt;b&gt;a&lt;/b&gt; b</pre>"
                "<p style='color:red;'>Ошибка: ответ оборван: POST {base}/api/generate: "
                "connection closed before the end of the body</p>"},
        CutCase{"HtmlPageInsteadOfTheStream",
                Reply{.content_type = "text/html",
                      .chunks = {{"<!DOCTYPE html><html><body>Sign in</body></html>"}}},
                "",
                "<pre style=\"white-space:pre-wrap;\"></pre>"
                "<p style='color:red;'>Ошибка: ответ оборван: unreadable data in the stream: "
                "syntax error</p>"},
        CutCase{"UnreadableObjectCauseEscaped",
                Reply{.chunks = {{piece("a")}, {R"({"done":"<yes>"})"}}}, "a",
                "<pre style=\"white-space:pre-wrap;\">a</pre>"
                "<p style='color:red;'>Ошибка: ответ оборван: unreadable data in the stream: "
                "&#34;done&#34; is not true or false</p>"},
        CutCase{"BodyEndedWithoutFinalObject", Reply{.chunks = {{piece("a")}}}, "a",
                "<pre style=\"white-space:pre-wrap;\">a</pre>"
                "<p style='color:red;'>Ошибка: ответ оборван: the body ended before the final "
                "object</p>"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
