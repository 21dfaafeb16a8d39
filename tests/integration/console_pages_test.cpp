/*
 * Drives the web console's HTTP routes end to end: a real server answers over loopback, and its
 * upstream is a scripted fake Ollama. The fixture makes the fake the active endpoint and shares
 * one ConsoleState with the server, so a test can send a request, then inspect the endpoint and
 * the history in memory, or change them and watch the next page. Page bodies are compared with
 * golden files or literal markup, after the parts that differ between runs are replaced by fixed
 * words. Tests about overlapping requests hold an answer at a gate and run the blocking call on
 * its own thread, so the order of events is forced and not left to timing.
 */
#include "site/console_state.hpp"
#include "site/handlers_llm.hpp"

#include <cctype>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "support/gate.hpp"
#include "support/golden.hpp"
#include "support/history_entries.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Gate;
using morvek::testing::replace_all;
using morvek::testing::Reply;
using morvek::testing::TestServer;

// Each header line carries its own CRLF, so these constants can be joined, as in kHtmx + kForm,
// and passed straight to call().
const std::string kHtmx = "HX-Request: true\r\n";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";
// A model name that is markup, so that every page that shows it shows it escaped.
const std::string kMarkupModel = "<x&\"y\">";
// The page for the fixture's default generation: the pieces "Hel", "" and "lo" joined into one
// text.
const std::string kAnswer = "<pre style=\"white-space:pre-wrap;\">Hello</pre>";

// Whether text is the golden answer of that name, under tests/golden.
testing::AssertionResult is_golden(const std::string& name, const std::string& text) {
  return morvek::testing::matches_file("tests/golden/" + name, text);
}

// A fake Ollama made the active endpoint, and the whole route table in-process.
class ConsolePagesTest : public ::testing::Test {
 protected:
  // The server is already running at this point, since members are initialised before the body.
  // Storing the endpoint still takes effect because the routes hold the same ConsoleState.
  ConsolePagesTest() {
    fake_.set_models({"mistral:7b", "llama3:8b"});
    fake_.set_generation({"Hel", "", "lo"}, 5, 2);
    console_->endpoint.store(fake_.base_url(), std::string("mistral:7b"));
  }
  morvek::testing::RawResponse call(const std::string& method, const std::string& target,
                                    const std::string& headers = "", const std::string& body = "") {
    return morvek::testing::request(server_->port(), method, target, headers, body);
  }
  // Counts exact targets, so the probes and model listings that go to /api/tags stay out of the
  // number.
  std::size_t generate_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.target == "/api/generate";
    return n;
  }
  // The text with the fake's address, which changes from run to run, written as "{fake}".
  std::string with_fake_named(const std::string& text) const {
    return replace_all(text, fake_.base_url(), "{fake}");
  }

  // The order of these members matters: server_ is built from console_, and destruction runs in
  // reverse, so the server goes first while the state and the fake it talks to still exist.
  FakeOllama fake_;
  std::shared_ptr<morvek::site::ConsoleState> console_ =
      std::make_shared<morvek::site::ConsoleState>();
  std::unique_ptr<TestServer> server_ = TestServer::with_routes(console_);
};

// The golden file holds the bare section. Its content type is text/plain here, while the whole
// page in the next test is text/html.
TEST_F(ConsolePagesTest, ConsoleAnswersTheFragmentToAnHtmxRequest) {
  const auto r = call("GET", "/api/llm/console", kHtmx);
  EXPECT_TRUE(is_golden("console_fragment.html", r.body));
  EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
}

struct HeaderCase {
  std::string name, headers;
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class FullConsolePageTest : public ConsolePagesTest,
                            public testing::WithParamInterface<HeaderCase> {};

// Anything but the exact header htmx sends gets the whole page: the start page with the
// section's name as its title and the console in its content area.
TEST_P(FullConsolePageTest, AnswersTheStartPageHoldingTheConsole) {
  // The expected page is made from the real index.html with the title and the placeholder
  // paragraph swapped. Both literals must stay in step with that file: a replacement that finds
  // nothing would leave the placeholder in the expected page and the comparison would fail.
  const std::string page = replace_all(
      replace_all(morvek::testing::read_source_file("src/site/web/index.html"),
                  "<title>morvek — Developer Assistant</title>", "<title>LLM Console</title>"),
      "<p>Выбери раздел вверху.</p>",
      morvek::testing::read_source_file("tests/golden/console_fragment.html"));
  const auto r = call("PUT", "/api/llm/console", GetParam().headers);
  EXPECT_TRUE(morvek::testing::same_text(page, r.body));
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
}

// The header's value is matched exactly, including its case. In the last row the name comes twice,
// and the first value decides, so the later "true" does not turn the answer into a fragment.
const HeaderCase kNotHtmxCases[] = {
    {"NoHeader", ""},
    {"CapitalTrue", "HX-Request: True\r\n"},
    {"One", "HX-Request: 1\r\n"},
    {"Empty", "HX-Request: \r\n"},
    {"FalseThenTrue", "HX-Request: false\r\nHX-Request: true\r\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, FullConsolePageTest, testing::ValuesIn(kNotHtmxCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ConsolePagesTest, ConsoleNamesTheModelActiveNow) {
  // An empty optional leaves that half of the endpoint as it was: the model changes and the host
  // stays the fake's.
  console_->endpoint.store(std::nullopt, kMarkupModel);
  // Each special character of <x&"y"> has its own entity, with the quote written as &#34;. The
  // ampersand must be escaped without touching the entities made for the others.
  EXPECT_NE(call("GET", "/api/llm/console", kHtmx).body.find("<strong>&lt;x&amp;&#34;y&#34;&gt;"),
            std::string::npos);
}

struct QueryCase {
  std::string name, method, target, headers, body, want, content_type;
  std::vector<std::string> recorded;  // the prompts in the history afterwards
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class QueryTest : public ConsolePagesTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, AnswersRecordsAndTurnsEmptyPromptsAway) {
  const auto& c = GetParam();
  const auto r = call(c.method, c.target, c.headers, c.body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, c.want);
  EXPECT_EQ(r.headers.at("content-type"), c.content_type);
  // The number of recorded prompts is also the number of generations asked for, so a row with an
  // empty list shows that an empty prompt never reaches the model.
  EXPECT_EQ(generate_requests(), c.recorded.size());
  std::vector<std::string> prompts;
  for (const auto& e : morvek::testing::entries_of(console_->history)) prompts.push_back(e.Prompt);
  EXPECT_EQ(prompts, c.recorded);
}

const std::string kEmptyPrompt = "<p style='color:red;'>Пустой запрос.</p>";

// An absent field and an empty one get the same red line, still with status 200. A prompt in the
// form body wins over one in the query. "%20" decodes to one space, which is not empty: it is sent
// and recorded untrimmed. The content type differs too, text/html for the red line and text/plain
// for an answer.
const QueryCase kQueryCases[] = {
    {"NoField",
     "POST",
     "/api/llm/query",
     kForm,
     "x=1",
     kEmptyPrompt,
     "text/html; charset=utf-8",
     {}},
    {"EmptyField",
     "POST",
     "/api/llm/query",
     kForm,
     "prompt=",
     kEmptyPrompt,
     "text/html; charset=utf-8",
     {}},
    {"BodyBeatsQuery",
     "POST",
     "/api/llm/query?prompt=q",
     kForm,
     "prompt=b",
     kAnswer,
     "text/plain; charset=utf-8",
     {"b"}},
    {"GetFromQuery",
     "GET",
     "/api/llm/query?prompt=%20",
     "",
     "",
     kAnswer,
     "text/plain; charset=utf-8",
     {" "}},
};

INSTANTIATE_TEST_SUITE_P(Table, QueryTest, testing::ValuesIn(kQueryCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ConsolePagesTest, QueryRecordsTheWholeExchange) {
  EXPECT_EQ(call("GET", "/api/llm/query?prompt=%20").body, kAnswer);
  // The space must also arrive upstream as it is, inside the JSON the fake received, not just in
  // the local history.
  EXPECT_NE(fake_.requests().back().body.find("\"prompt\":\" \""), std::string::npos);
  const auto history = morvek::testing::entries_of(console_->history);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Prompt, " ");
  EXPECT_EQ(history[0].Answer, "Hello");
  EXPECT_EQ(history[0].Model, "mistral:7b");
  EXPECT_EQ(history[0].PromptTokens, 5);
  EXPECT_EQ(history[0].AnswerTokens, 2);
}

TEST_F(ConsolePagesTest, QueryShowsMarkupAsTextAndKeepsPartialAnswers) {
  // The first piece holds every character that gets escaped, and the second a control byte that
  // must pass through unchanged. In "\x01tail" the hex escape ends at "t", which is not a hex
  // digit. The reply then closes without a final line.
  fake_.set_reply("/api/generate",
                  Reply{.chunks = {{FakeOllama::piece_line("m", "<b>\"x\" & 'y'</b>\n")},
                                   {FakeOllama::piece_line("m", "\x01tail")}},
                        .close_mid_reply = true});
  const auto r = call("POST", "/api/llm/query", kForm, "prompt=hi");
  // What arrived is shown first and the error is added behind it, in the same body. The newline
  // inside the answer stays a newline, which the pre element shows.
  EXPECT_EQ(
      r.body,
      "<pre style=\"white-space:pre-wrap;\">&lt;b&gt;&#34;x&#34; &amp; "
      "&#39;y&#39;&lt;/b&gt;\n\x01tail</pre><p style='color:red;'>Ошибка: ответ оборван: POST " +
          fake_.base_url() + "/api/generate: connection closed before the end of the body</p>");
  // A broken answer is recorded all the same. Its token counts are 0 because they come with the
  // final line, which was never sent.
  ASSERT_EQ(morvek::testing::entries_of(console_->history).size(), 1u);
  EXPECT_EQ(morvek::testing::entries_of(console_->history)[0].PromptTokens, 0);
  EXPECT_EQ(morvek::testing::entries_of(console_->history)[0].AnswerTokens, 0);
}

TEST_F(ConsolePagesTest, QueryErrorsAreRedLinesAndRecordNothing) {
  // The host has no scheme, so the request to it fails; the model is left as it was.
  console_->endpoint.store(std::string("127.0.0.1:11434"), std::nullopt);
  const auto r = call("POST", "/api/llm/query", kForm, "prompt=hi");
  // rfind with position 0 looks at the start of the body and nowhere else, so this is a prefix
  // check. The cause that follows the last colon is left open.
  EXPECT_EQ(r.body.rfind("<p style='color:red;'>Ошибка: ошибка запроса к 127.0.0.1:11434: ", 0), 0u)
      << r.body;
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(morvek::testing::entries_of(console_->history).empty());
}

TEST_F(ConsolePagesTest, SelectionDuringGenerationUsesSnapshotAndRecordsNewModel) {
  // The answer's end waits at the gate until the selection is made.
  const Gate gate;
  // The first piece has no gate and goes out at once; the final line is held. While it is held,
  // the query is certain to be in the middle of its answer.
  fake_.set_reply(
      "/api/generate",
      Reply{.chunks = {
                {FakeOllama::piece_line("mistral:7b", "slow"), std::chrono::milliseconds(0)},
                {FakeOllama::final_line("mistral:7b", 1, 1), std::chrono::milliseconds(0), gate}}});
  // The call blocks until the answer ends, and the answer ends after this test opens the gate, so
  // it needs a thread of its own.
  std::thread query([&] {
    EXPECT_EQ(call("POST", "/api/llm/query", kForm, "prompt=p").body,
              "<pre style=\"white-space:pre-wrap;\">slow</pre>");
  });
  // Not an ASSERT: returning from here would destroy a thread that is still joinable, which ends
  // the whole program. For the same reason the gate is opened on both outcomes, since join() would
  // otherwise wait for an answer that is still held.
  const bool mid_answer = gate.wait_reached(1);
  EXPECT_TRUE(mid_answer);
  if (mid_answer) call("POST", "/api/llm/select", kForm, "model=llama3:8b");
  gate.open();
  query.join();
  // The two names differ on purpose. The request was built with the model active when the query
  // began, while the history entry takes the one active when the answer ended, so the same
  // exchange shows mistral:7b here and llama3:8b below.
  EXPECT_NE(fake_.requests().back().body.find("\"model\":\"mistral:7b\""), std::string::npos);
  ASSERT_EQ(morvek::testing::entries_of(console_->history).size(), 1u);
  EXPECT_EQ(morvek::testing::entries_of(console_->history)[0].Model, "llama3:8b");
}

TEST_F(ConsolePagesTest, HistoryFollowsTheOrderStreamsEnd) {
  // "slow" is submitted first and ends last: its answer's end waits at the gate until "fast" is
  // done.
  const Gate slow_end;
  // The fake echoes the prompt as its answer, so each page can be told apart, and puts a gate on
  // the "slow" generation alone. "fast" runs through while "slow" is held.
  fake_.set_generator([&](const std::string&, const std::string& prompt) {
    morvek::testing::Generation gen{{prompt}, 1, 1};
    if (prompt == "slow") gen.gate = slow_end;
    return gen;
  });
  std::thread slow([&] { call("POST", "/api/llm/query", kForm, "prompt=slow"); });
  // "slow" must be in the middle of its answer before "fast" is sent, otherwise their order would
  // be chance. The check does not return on failure, because the thread has to be joined first.
  EXPECT_TRUE(slow_end.wait_reached(1));
  EXPECT_EQ(call("POST", "/api/llm/query", kForm, "prompt=fast").body,
            "<pre style=\"white-space:pre-wrap;\">fast</pre>");
  EXPECT_EQ(morvek::testing::entries_of(console_->history).size(), 1u);  // "slow" has not ended yet
  slow_end.open();
  slow.join();
  const auto history = morvek::testing::entries_of(console_->history);
  // Entries are stored in the order the answers ended, oldest first, so "fast" comes before "slow"
  // although it was sent later.
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].Prompt, "fast");
  EXPECT_EQ(history[1].Prompt, "slow");
  // The page turns the stored order round: "slow", appended last, must appear nearer the top and
  // so at the smaller offset.
  const auto view = call("GET", "/api/llm/history").body;
  EXPECT_LT(view.find(">slow</pre>"), view.find(">fast</pre>"));
}

TEST_F(ConsolePagesTest, ConcurrentUseLosesNothing) {
  constexpr int kWriters = 4, kPerWriter = 8;
  std::vector<std::thread> threads;
  // Four writers send eight prompts each, p0-0 to p3-7, so 32 different entries are due. t is
  // captured by value because the loop goes on changing it while the threads run.
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerWriter; ++i) {
        const auto r = call("POST", "/api/llm/query", kForm, fmt::format("prompt=p{}-{}", t, i));
        EXPECT_EQ(r.body, kAnswer);
      }
    });
  }
  // These two threads change the model and read pages while the writers run. They never touch the
  // host, so every query still reaches the fake, whose answer is the same for any model.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerWriter; ++i) {
        call("POST", "/api/llm/select", kForm, fmt::format("model=m{}", t));
        call("GET", "/api/llm/history");
        EXPECT_NE(call("GET", "/api/llm/status").body.find("Ollama: online"), std::string::npos);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const auto history = morvek::testing::entries_of(console_->history);
  // The size alone would not notice one entry stored twice in place of another; the set of prompts
  // does, as it must hold 32 different values as well.
  ASSERT_EQ(history.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  std::set<std::string> prompts;
  for (const auto& e : history) prompts.insert(e.Prompt);
  EXPECT_EQ(prompts.size(), history.size());
  const auto view = call("GET", "/api/llm/history").body;
  std::size_t items = 0;
  // Counts the list items on the page, stepping one character past each match. The history page
  // has to show all 32 entries, not a shortened list.
  for (auto at = view.find("<li "); at != std::string::npos; at = view.find("<li ", at + 1))
    ++items;
  EXPECT_EQ(items, history.size());
}

TEST_F(ConsolePagesTest, HistoryStartsEmpty) {
  EXPECT_TRUE(is_golden("history_empty.html", call("GET", "/api/llm/history").body));
}

TEST_F(ConsolePagesTest, HistoryListsNewestFirstWithTokenLine) {
  // Both entries get the same time, so the order on the page can come only from the order in which
  // they were appended.
  const auto at = std::chrono::system_clock::now();
  console_->history.append({"m1", "first\nline", "<i>a</i>", at, 12, 30});
  // Zero token counts sit beside the 12 and 30 of the first entry, so the golden page covers both
  // forms. The model name "m<2>" needs escaping.
  console_->history.append({"m<2>", "second", "b", at, 0, 0});
  const auto r = call("POST", "/api/llm/history?x=1", kHtmx, "");
  EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
  // Times are the machine's clock: check their shape, then compare the rest, with "TIME" in
  // their place.
  std::string body = r.body;
  // The clock sign is four bytes in UTF-8 and the space one, so the stamp starts at offset 5. It
  // is 19 characters long, as in "dddd-dd-dd dd:dd:dd".
  for (auto at = body.find("🕒 "); at != std::string::npos; at = body.find("🕒 ", at + 1)) {
    const std::string stamp = body.substr(at + 5, 19);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      // The cast is needed because isdigit is undefined for negative values, which a plain char
      // may hold when the text has bytes outside ASCII.
      const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
      // Digits must stand exactly where the pattern has a "d": index 3 is one, index 4 is not.
      EXPECT_EQ(digit, std::string("dddd-dd-dd dd:dd:dd")[i] == 'd') << stamp;
    }
    body.replace(at + 5, 19, "TIME");
  }
  EXPECT_TRUE(is_golden("history_two_entries.html", body));
}

struct PickerCase {
  std::string name, method, target, headers, body, golden;
  friend void PrintTo(const PickerCase& c, std::ostream* os) { *os << c.name; }
};

class ModelsPickerTest : public ConsolePagesTest, public testing::WithParamInterface<PickerCase> {
 protected:
  // The fake lists names that repeat, are empty or are markup; "{fake}" in a row stands for the
  // fake's address.
  ModelsPickerTest() { fake_.set_models({"b", "a\"<&>", "b", ""}); }
};

TEST_P(ModelsPickerTest, AnswersTheConnectFormOrTheList) {
  const auto& c = GetParam();
  // The address is known only at run time, so the rows hold a mark for it. It is filled in before
  // the request and taken out of the answer again before the comparison with the golden file.
  const auto fill = [&](const std::string& text) {
    return replace_all(text, "{fake}", fake_.base_url());
  };
  const auto r = call(c.method, fill(c.target), c.headers, fill(c.body));
  EXPECT_TRUE(is_golden(c.golden, with_fake_named(r.body)));
  // Looking at a server's models must not select anything: the active model stays the fixture's.
  EXPECT_EQ(console_->endpoint.model(), "mistral:7b");
}

// The host is read from the query alone; one given in the form body is ignored and the connect
// form comes back. When it is given twice the first value is used, so the "host=x" behind the
// fake's address has no effect.
const PickerCase kPickerCases[] = {
    {"NoHost", "GET", "/api/llm/models", "", "", "models_connect.html"},
    {"EmptyHost", "GET", "/api/llm/models?host=", kHtmx, "", "models_connect.html"},
    {"HostOnlyInBody", "POST", "/api/llm/models", kForm, "host={fake}", "models_connect.html"},
    {"List", "GET", "/api/llm/models?host={fake}&host=x", kHtmx, "", "models_list.html"},
};

INSTANTIATE_TEST_SUITE_P(Table, ModelsPickerTest, testing::ValuesIn(kPickerCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(ConsolePagesTest, ModelsPickerShowsConnectionErrors) {
  // "+" decodes to a space, which counts as a host. That is why the expected text has two spaces
  // before /api/tags: one from the sentence and one that is the host itself.
  EXPECT_EQ(call("GET", "/api/llm/models?host=+")
                .body.rfind(
                    "<p style=\"color:red;\">Ошибка подключения: ошибка запроса к  /api/tags: ", 0),
            0u);
  // A server that answers with an error status is an error for the picker, and its body "nope" is
  // not shown. The status badge treats the same kind of answer as online.
  fake_.set_reply("/api/tags", Reply{.status = 404, .chunks = {{"nope"}}});
  EXPECT_EQ(call("GET", "/api/llm/models?host=" + fake_.base_url()).body,
            "<p style=\"color:red;\">Ошибка подключения: Ollama вернула статус 404 Not Found</p>");
  EXPECT_EQ(console_->endpoint.model(), "mistral:7b");
}

struct SelectCase {
  std::string name, method, target, headers, body;
  int status;
  std::string location, hx_redirect, response_body;
  std::string host, model;  // the active endpoint afterwards; "{fake}" is the one before
  friend void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }
};

class SelectTest : public ConsolePagesTest, public testing::WithParamInterface<SelectCase> {};

TEST_P(SelectTest, StoresNonEmptyFieldsAndRedirects) {
  const auto& c = GetParam();
  const auto r = call(c.method, c.target, c.headers, c.body);
  EXPECT_EQ(r.status, c.status);
  // An expected "" means the header is absent. has() is asked first because at() throws for a
  // missing name.
  EXPECT_EQ(r.has("location") ? r.headers.at("location") : "", c.location);
  EXPECT_EQ(r.has("hx-redirect") ? r.headers.at("hx-redirect") : "", c.hx_redirect);
  EXPECT_EQ(r.body, c.response_body);
  EXPECT_EQ(with_fake_named(console_->endpoint.host()), c.host);
  EXPECT_EQ(console_->endpoint.model(), c.model);
}

// Expected for the GET row alone; the POST and PUT redirects have an empty body.
const std::string kSeeOther = "<a href=\"/api/llm/console\">See Other</a>.\n";

// An exact htmx request gets 200 with HX-Redirect, others get 303 with Location. Empty fields
// change nothing. "+h2/+" is stored as " h2/ ", neither trimmed nor stripped of its slash. In the
// last row each field is looked up by itself: model=m3 from the body beats the query, while host,
// absent from the body, is taken from the query as "q".
const SelectCase kSelectCases[] = {
    {"HtmxPost", "POST", "/api/llm/select", kHtmx + kForm, "host=h1&model=m1", 200, "",
     "/api/llm/console", "", "h1", "m1"},
    {"NothingGiven", "POST", "/api/llm/select", kHtmx + kForm, "host=&model=", 200, "",
     "/api/llm/console", "", "{fake}", "mistral:7b"},
    {"OnlyModelByGet", "GET", "/api/llm/select?model=m2", "", "", 303, "/api/llm/console", "",
     kSeeOther, "{fake}", "m2"},
    {"OnlyHostKeptUnchanged", "POST", "/api/llm/select", "HX-Request: True\r\n" + kForm,
     "host=+h2/+", 303, "/api/llm/console", "", "", " h2/ ", "mistral:7b"},
    {"BodyBeatsQuery", "PUT", "/api/llm/select?host=q&model=q", kForm, "model=m3", 303,
     "/api/llm/console", "", "", "q", "m3"},
};

INSTANTIATE_TEST_SUITE_P(Table, SelectTest, testing::ValuesIn(kSelectCases),
                         [](const auto& info) { return info.param.name; });

// Each site has an endpoint of its own: a selection on one changes no other, and a new site
// starts from the defaults.
TEST_F(ConsolePagesTest, ASelectionChangesOnlyItsOwnSite) {
  const auto other = std::make_shared<morvek::site::ConsoleState>();
  const auto other_server = TestServer::with_routes(other);
  EXPECT_EQ(call("POST", "/api/llm/select", kForm, "host=h1&model=m1").status, 303);
  EXPECT_EQ(console_->endpoint.model(), "m1");
  EXPECT_EQ(other->endpoint.host(), morvek::llm::kDefaultHost);
  EXPECT_EQ(other->endpoint.model(), morvek::llm::kDefaultModel);
  // Asks the second site over HTTP as well, so the check covers what its handlers use and not just
  // the object held here.
  const auto page =
      morvek::testing::request(other_server->port(), "GET", "/api/llm/console", kHtmx);
  EXPECT_NE(page.body.find("<strong>mistral:7b</strong>"), std::string::npos);
}

// The badge shows the active model, escaped, beside whether its server answers at all.
class StatusBadgeTest : public ConsolePagesTest {
 protected:
  // Runs after the base constructor, so the markup name replaces mistral:7b while the host stays
  // the fake's.
  StatusBadgeTest() { console_->endpoint.store(std::nullopt, kMarkupModel); }
};

TEST_F(StatusBadgeTest, IsOnlineForAnyAnswer) {
  EXPECT_TRUE(is_golden("status_online.html", call("GET", "/api/llm/status").body));
  // Even a 500 shows that something is listening, so the badge must be the same page as for a good
  // answer.
  fake_.set_reply("/api/tags", Reply{.status = 500, .chunks = {{"boom"}}});
  EXPECT_TRUE(is_golden("status_online.html", call("GET", "/api/llm/status", kHtmx).body));
}

TEST_F(StatusBadgeTest, JoinsAHostWithATrailingSlashWithoutDoublingIt) {
  console_->endpoint.store(fake_.base_url() + "/", std::nullopt);
  EXPECT_TRUE(is_golden("status_online.html", call("GET", "/api/llm/status").body));
  // The fake redirects a doubled slash to the clean path, so a badge that reads online would not
  // be enough. One request, straight to /api/tags, shows that the address was joined properly and
  // no redirect was followed.
  ASSERT_EQ(fake_.request_count(), 1u);
  EXPECT_EQ(fake_.requests().at(0).target, "/api/tags");
}

struct HostCase {
  std::string name, host;
  friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

class StatusOfflineTest : public StatusBadgeTest, public testing::WithParamInterface<HostCase> {};

TEST_P(StatusOfflineTest, IsOfflineWhenNothingAnswers) {
  // Every row is compared with the same golden page, so the badge's text cannot depend on the host
  // or on the way the probe failed.
  console_->endpoint.store(GetParam().host, std::nullopt);
  EXPECT_TRUE(is_golden("status_offline.html", call("GET", "/api/llm/status").body));
}

// Hosts that no server answers at.
const HostCase kUnreachableHosts[] = {
    {"NoScheme", "127.0.0.1:11434"},
    {"NotAnAddress", "not a url"},
    {"OtherScheme", "ftp://127.0.0.1"},
    {"ClosedPort", "http://127.0.0.1:1"},
};

INSTANTIATE_TEST_SUITE_P(Table, StatusOfflineTest, testing::ValuesIn(kUnreachableHosts),
                         [](const auto& info) { return info.param.name; });

TEST_F(StatusBadgeTest, GivesUpOnAServerThatNeverAnswers) {
  // A site whose probe gives up sooner than the program's 5 s: the server holds the request
  // without a word.
  auto console = std::make_shared<morvek::site::ConsoleState>();
  // The fake accepts the connection, so the connect limit is not what ends this probe; the total
  // of one second is. The limits belong to this site's own state and are set before its server
  // starts.
  console->status_probe_limits = {.connect_ms = 3000, .total_ms = 1000};
  console->endpoint.store(fake_.base_url(), kMarkupModel);
  const auto server = TestServer::with_routes(console);
  fake_.set_reply("/api/tags", Reply{.never_answer = true});
  EXPECT_TRUE(is_golden("status_offline.html",
                        morvek::testing::request(server->port(), "GET", "/api/llm/status").body));
  EXPECT_TRUE(
      fake_.wait_for_requests(1, morvek::testing::kPatience));  // it was reached, not refused
}

}  // namespace
