#include "server/handlers_llm.hpp"

#include <cctype>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "fake_ollama/fake_ollama.hpp"
#include "llm/state.hpp"
#include "support/fresh_state.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::testing::Chunk;
using morvek::testing::FakeOllama;
using morvek::testing::Gate;
using morvek::testing::Reply;
using morvek::testing::TestServer;

const std::string kHtmx = "HX-Request: true\r\n";
const std::string kForm = "Content-Type: application/x-www-form-urlencoded\r\n";

std::string console_fragment(const std::string& escaped_model) {
  return "<h2>LLM Console</h2><p>Текущая модель: <strong>" + escaped_model +
         "</strong></p><form hx-post=\"/api/llm/query\" hx-target=\"#llm-output\" "
         "hx-swap=\"innerHTML\"><textarea name=\"prompt\" rows=\"4\" style=\"width:100%\">"
         "</textarea><br><button type=\"submit\">Отправить</button></form><div id=\"llm-output\" "
         "style=\"margin-top:20px; border:1px solid #ddd; padding:10px;\">Ожидание ответа...</div>";
}

std::string status_badge(bool online, const std::string& model) {
  return std::string(online
                         ? "<span style=\"padding:4px 8px; border-radius:4px; background:#e6ffed; "
                           "color:#137333;\">Ollama: online</span>"
                         : "<span style=\"padding:4px 8px; border-radius:4px; background:#fee; "
                           "color:#900;\">Ollama: offline</span>") +
         "&nbsp;<span>Модель: <strong>" + model + "</strong></span>";
}

// A fake Ollama made the active endpoint, and the whole route table in-process.
class ConsolePagesTest : public ::testing::Test {
 protected:
  ConsolePagesTest() {
    fake_.set_models({"mistral:7b", "llama3:8b"});
    fake_.set_generation({"Hel", "", "lo"}, 5, 2);
    morvek::llm::store_endpoint(fake_.base_url(), std::string("mistral:7b"));
  }
  morvek::testing::RawResponse call(const std::string& method, const std::string& target,
                                    const std::string& headers = "", const std::string& body = "") {
    return morvek::testing::request(server_->port(), method, target, headers, body);
  }
  std::size_t generate_requests() const {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.target == "/api/generate";
    return n;
  }

  morvek::testing::FreshState fresh_;
  FakeOllama fake_;
  std::unique_ptr<TestServer> server_ = TestServer::with_routes();
};

TEST_F(ConsolePagesTest, ConsoleAnswersFragmentOnlyToExactHtmxHeader) {
  const auto fragment = call("GET", "/api/llm/console", kHtmx);
  EXPECT_EQ(fragment.body, console_fragment("mistral:7b"));
  EXPECT_EQ(fragment.headers.at("content-type"), "text/plain; charset=utf-8");

  std::string page = call("GET", "/").body;
  const std::string title = "morvek — Developer Assistant";
  const std::string start = "<p>Выбери раздел вверху.</p>";
  page.replace(page.find(title), title.size(), "LLM Console");
  page.replace(page.find(start), start.size(), console_fragment("mistral:7b"));
  for (const std::string headers :
       {"", "HX-Request: True\r\n", "HX-Request: 1\r\n", "HX-Request: \r\n",
        "HX-Request: false\r\nHX-Request: true\r\n"}) {
    SCOPED_TRACE(headers);
    const auto full = call("PUT", "/api/llm/console", headers);
    EXPECT_EQ(full.body, page);
    EXPECT_EQ(full.headers.at("content-type"), "text/html; charset=utf-8");
  }
}

TEST_F(ConsolePagesTest, QueryAnswersRecordsAndTurnsEmptyPromptsAway) {
  struct Case {
    std::string name, method, target, headers, body, want;
    bool recorded;
  };
  const std::string empty = "<p style='color:red;'>Пустой запрос.</p>";
  const std::vector<Case> cases = {
      {"NoField", "POST", "/api/llm/query", kForm, "x=1", empty, false},
      {"EmptyField", "POST", "/api/llm/query", kForm, "prompt=", empty, false},
      {"BodyBeatsQuery", "POST", "/api/llm/query?prompt=q", kForm, "prompt=b",
       "<pre style=\"white-space:pre-wrap;\">Hello</pre>", true},
      {"GetFromQuery", "GET", "/api/llm/query?prompt=%20", "", "",
       "<pre style=\"white-space:pre-wrap;\">Hello</pre>", true},
  };
  std::size_t recorded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = generate_requests();
    const auto r = call(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.want);
    EXPECT_EQ(r.headers.at("content-type"),
              c.recorded ? "text/plain; charset=utf-8" : "text/html; charset=utf-8");
    EXPECT_EQ(generate_requests() - before, c.recorded ? 1u : 0u);
    recorded += c.recorded;
    EXPECT_EQ(morvek::server::copy_history().size(), recorded);
  }
  const auto history = morvek::server::copy_history();
  EXPECT_EQ(history[0].Prompt, "b");
  EXPECT_EQ(history[1].Prompt, " ");
  EXPECT_EQ(history[1].Answer, "Hello");
  EXPECT_EQ(history[1].Model, "mistral:7b");
  EXPECT_EQ(history[1].PromptTokens, 5);
  EXPECT_EQ(history[1].AnswerTokens, 2);
  EXPECT_NE(fake_.requests().back().body.find("\"prompt\":\" \""), std::string::npos);
}

TEST_F(ConsolePagesTest, QueryShowsMarkupAsTextAndKeepsPartialAnswers) {
  fake_.set_reply("/api/generate",
                  Reply{.chunks = {{FakeOllama::piece_line("m", "<b>\"x\" & 'y'</b>\n")},
                                   {FakeOllama::piece_line("m", "\x01tail")}},
                        .close_mid_reply = true});
  const auto r = call("POST", "/api/llm/query", kForm, "prompt=hi");
  EXPECT_EQ(
      r.body,
      "<pre style=\"white-space:pre-wrap;\">&lt;b&gt;&#34;x&#34; &amp; "
      "&#39;y&#39;&lt;/b&gt;\n\x01tail</pre><p style='color:red;'>Ошибка: ответ оборван: POST " +
          fake_.base_url() + "/api/generate: connection closed before the end of the body</p>");
  ASSERT_EQ(morvek::server::copy_history().size(), 1u);
  EXPECT_EQ(morvek::server::copy_history()[0].PromptTokens, 0);
  EXPECT_EQ(morvek::server::copy_history()[0].AnswerTokens, 0);
}

TEST_F(ConsolePagesTest, QueryErrorsAreRedLinesAndRecordNothing) {
  morvek::llm::store_endpoint(std::string("127.0.0.1:11434"), std::nullopt);
  const auto r = call("POST", "/api/llm/query", kForm, "prompt=hi");
  EXPECT_EQ(r.body.rfind("<p style='color:red;'>Ошибка: ошибка запроса к 127.0.0.1:11434: ", 0), 0u)
      << r.body;
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_TRUE(morvek::server::copy_history().empty());
}

TEST_F(ConsolePagesTest, SelectionDuringGenerationUsesSnapshotAndRecordsNewModel) {
  // The answer's end waits at the gate until the selection is made.
  const Gate gate;
  fake_.set_reply(
      "/api/generate",
      Reply{.chunks = {
                {FakeOllama::piece_line("mistral:7b", "slow"), std::chrono::milliseconds(0)},
                {FakeOllama::final_line("mistral:7b", 1, 1), std::chrono::milliseconds(0), gate}}});
  std::thread query([&] {
    EXPECT_EQ(call("POST", "/api/llm/query", kForm, "prompt=p").body,
              "<pre style=\"white-space:pre-wrap;\">slow</pre>");
  });
  const bool mid_answer = gate.wait_reached(1, std::chrono::seconds(10));
  EXPECT_TRUE(mid_answer);
  if (mid_answer) call("POST", "/api/llm/select", kForm, "model=llama3:8b");
  gate.open();
  query.join();
  EXPECT_NE(fake_.requests().back().body.find("\"model\":\"mistral:7b\""), std::string::npos);
  ASSERT_EQ(morvek::server::copy_history().size(), 1u);
  EXPECT_EQ(morvek::server::copy_history()[0].Model, "llama3:8b");
}

TEST_F(ConsolePagesTest, HistoryFollowsTheOrderStreamsEnd) {
  // "slow" is submitted first and ends last: its answer's end waits at the gate until "fast" is
  // done.
  const Gate slow_end;
  fake_.set_generator([&](const std::string&, const std::string& prompt) {
    morvek::testing::Generation gen{{prompt}, 1, 1};
    if (prompt == "slow") gen.gate = slow_end;
    return gen;
  });
  std::thread slow([&] { call("POST", "/api/llm/query", kForm, "prompt=slow"); });
  EXPECT_TRUE(slow_end.wait_reached(1, std::chrono::seconds(10)));
  EXPECT_EQ(call("POST", "/api/llm/query", kForm, "prompt=fast").body,
            "<pre style=\"white-space:pre-wrap;\">fast</pre>");
  EXPECT_EQ(morvek::server::copy_history().size(), 1u);  // "slow" has not ended yet
  slow_end.open();
  slow.join();
  const auto history = morvek::server::copy_history();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].Prompt, "fast");
  EXPECT_EQ(history[1].Prompt, "slow");
  const auto view = call("GET", "/api/llm/history").body;
  EXPECT_LT(view.find(">slow</pre>"), view.find(">fast</pre>"));
}

TEST_F(ConsolePagesTest, ConcurrentUseLosesNothing) {
  constexpr int kWriters = 4, kPerWriter = 8;
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerWriter; ++i) {
        const auto r = call("POST", "/api/llm/query", kForm, fmt::format("prompt=p{}-{}", t, i));
        EXPECT_EQ(r.body, "<pre style=\"white-space:pre-wrap;\">Hello</pre>");
      }
    });
  }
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
  const auto history = morvek::server::copy_history();
  ASSERT_EQ(history.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  std::set<std::string> prompts;
  for (const auto& e : history) prompts.insert(e.Prompt);
  EXPECT_EQ(prompts.size(), history.size());
  const auto view = call("GET", "/api/llm/history").body;
  std::size_t items = 0;
  for (auto at = view.find("<li "); at != std::string::npos; at = view.find("<li ", at + 1))
    ++items;
  EXPECT_EQ(items, history.size());
}

TEST_F(ConsolePagesTest, HistoryListsNewestFirstWithTokenLine) {
  EXPECT_EQ(call("GET", "/api/llm/history").body, "<h2>LLM History</h2><p>Пока пусто.</p>");
  const auto at = std::chrono::system_clock::now();
  morvek::server::append_history({"m1", "first\nline", "<i>a</i>", at, 12, 30});
  morvek::server::append_history({"m<2>", "second", "b", at, 0, 0});
  const auto r = call("POST", "/api/llm/history?x=1", kHtmx, "");
  EXPECT_EQ(r.headers.at("content-type"), "text/plain; charset=utf-8");
  // Times are the machine's clock: check their shape, then compare the rest exactly.
  std::string body = r.body;
  for (auto at = body.find("🕒 "); at != std::string::npos; at = body.find("🕒 ", at + 1)) {
    const std::string stamp = body.substr(at + 5, 19);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      const bool digit = std::isdigit(static_cast<unsigned char>(stamp[i])) != 0;
      EXPECT_EQ(digit, std::string("dddd-dd-dd dd:dd:dd")[i] == 'd') << stamp;
    }
    body.replace(at + 5, 19, "TIME");
  }
  const auto item = [](const std::string& model, const std::string& prompt,
                       const std::string& answer, const std::string& tokens) {
    return "<li style=\"margin-bottom:16px; padding:12px; border:1px solid #ddd; "
           "border-radius:6px;\">"
           "<div style=\"color:#666; font-size:13px;\">🕒 TIME</div><div><strong>Модель:</strong> " +
           model +
           "</div><div style=\"margin-top:8px;\"><strong>👤 Запрос:</strong></div>"
           "<pre style=\"white-space:pre-wrap; background:#fafafa; padding:8px; "
           "border-radius:4px;\">" +
           prompt +
           "</pre><div style=\"margin-top:8px;\"><strong>🤖 Ответ "
           "модели:</strong></div>"
           "<pre style=\"white-space:pre-wrap; background:#f0f7ff; padding:8px; "
           "border-radius:4px;\">" +
           answer + "</pre><div style=\"margin-top:8px; color:#555;\">🔢 Токены: " + tokens +
           "</div></li>";
  };
  EXPECT_EQ(body, "<h2>LLM History</h2><ul style=\"list-style:none; padding:0;\">" +
                      item("m&lt;2&gt;", "second", "b", "prompt=0, answer=0, total=0") +
                      item("m1", "first\nline", "&lt;i&gt;a&lt;/i&gt;",
                           "prompt=12, answer=30, total=42") +
                      "</ul>");
  EXPECT_NE(r.body.find(">first\nline</pre>"), std::string::npos);
  EXPECT_NE(r.body.find(">&lt;i&gt;a&lt;/i&gt;</pre>"), std::string::npos);
  EXPECT_NE(r.body.find("prompt=12, answer=30, total=42"), std::string::npos);
}

TEST_F(ConsolePagesTest, ModelsPickerAnswersItsThreeFragments) {
  const std::string connect =
      "<h2>Подключение к Ollama</h2><form hx-get=\"/api/llm/models\" hx-target=\"#content\">"
      "<input type=\"text\" name=\"host\" placeholder=\"http://127.0.0.1:11434\" "
      "style=\"width:300px;\">"
      "<button type=\"submit\">Получить модели</button></form>";
  fake_.set_models({"b", "a\"<&>", "b", ""});
  const std::string list = "<h2>Модели на " + fake_.base_url() +
                           "</h2><form hx-post=\"/api/llm/select\" hx-target=\"#content\">"
                           "<input type=\"hidden\" name=\"host\" value=\"" +
                           fake_.base_url() +
                           "\"><select name=\"model\">"
                           "<option value=\"b\">b</option><option "
                           "value=\"a&#34;&lt;&amp;&gt;\">a&#34;&lt;&amp;&gt;</option>"
                           "<option value=\"b\">b</option><option value=\"\"></option></select>"
                           "<button type=\"submit\">Выбрать</button></form>";
  struct Case {
    std::string name, method, target, headers, body, want;
  };
  const std::vector<Case> cases = {
      {"NoHost", "GET", "/api/llm/models", "", "", connect},
      {"EmptyHost", "GET", "/api/llm/models?host=", kHtmx, "", connect},
      {"HostOnlyInBody", "POST", "/api/llm/models", kForm, "host=" + fake_.base_url(), connect},
      {"List", "GET", "/api/llm/models?host=" + fake_.base_url() + "&host=x", kHtmx, "", list},
      {"SpacesOnly", "GET", "/api/llm/models?host=+", "", "",
       "<p style=\"color:red;\">Ошибка подключения: ошибка запроса к  /api/tags: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.body.substr(0, c.want.size()), c.want);
    if (c.name != "SpacesOnly") {
      EXPECT_EQ(r.body, c.want);
    }
  }
  fake_.set_reply("/api/tags", Reply{.status = 404, .chunks = {{"nope"}}});
  EXPECT_EQ(call("GET", "/api/llm/models?host=" + fake_.base_url()).body,
            "<p style=\"color:red;\">Ошибка подключения: Ollama вернула статус 404 Not Found</p>");
  EXPECT_EQ(morvek::llm::read_active_model(), "mistral:7b");
}

TEST_F(ConsolePagesTest, SelectStoresNonEmptyFieldsAndRedirects) {
  struct Case {
    std::string name, method, target, headers, body;
    int status;
    std::string location, hx_redirect, response_body, host, model;
  };
  const std::string url = fake_.base_url();
  const std::string see_other = "<a href=\"/api/llm/console\">See Other</a>.\n";
  const std::vector<Case> cases = {
      {"HtmxPost", "POST", "/api/llm/select", kHtmx + kForm, "host=h1&model=m1", 200, "",
       "/api/llm/console", "", "h1", "m1"},
      {"NothingGiven", "POST", "/api/llm/select", kHtmx + kForm, "host=&model=", 200, "",
       "/api/llm/console", "", "h1", "m1"},
      {"OnlyModelByGet", "GET", "/api/llm/select?model=m2", "", "", 303, "/api/llm/console", "",
       see_other, "h1", "m2"},
      {"OnlyHostKeptUnchanged", "POST", "/api/llm/select", "HX-Request: True\r\n" + kForm,
       "host=+h2/+", 303, "/api/llm/console", "", "", " h2/ ", "m2"},
      {"BodyBeatsQuery", "PUT", "/api/llm/select?host=q&model=q", kForm, "model=m3", 303,
       "/api/llm/console", "", "", "q", "m3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = call(c.method, c.target, c.headers, c.body);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.has("location") ? r.headers.at("location") : "", c.location);
    EXPECT_EQ(r.has("hx-redirect") ? r.headers.at("hx-redirect") : "", c.hx_redirect);
    EXPECT_EQ(r.body, c.response_body);
    EXPECT_EQ(morvek::llm::read_active_host(), c.host);
    EXPECT_EQ(morvek::llm::read_active_model(), c.model);
  }
  EXPECT_EQ(call("GET", "/api/llm/console", kHtmx).body, console_fragment("m3"));
}

TEST_F(ConsolePagesTest, StatusBadgeIsOnlineForAnyAnswer) {
  EXPECT_EQ(call("GET", "/api/llm/status").body, status_badge(true, "mistral:7b"));
  fake_.set_reply("/api/tags", Reply{.status = 500, .chunks = {{"boom"}}});
  morvek::llm::store_endpoint(std::nullopt, std::string("<x&\"y\">"));
  EXPECT_EQ(call("GET", "/api/llm/status", kHtmx).body,
            status_badge(true, "&lt;x&amp;&#34;y&#34;&gt;"));
  const auto tags_before = fake_.request_count();
  morvek::llm::store_endpoint(fake_.base_url() + "/", std::nullopt);
  EXPECT_EQ(call("GET", "/api/llm/status").body.substr(0, 90),
            status_badge(true, "").substr(0, 90));
  EXPECT_EQ(fake_.requests().at(tags_before).target, "/api/tags");
  for (const std::string host :
       {"127.0.0.1:11434", "not a url", "ftp://127.0.0.1", "http://127.0.0.1:1"}) {
    SCOPED_TRACE(host);
    morvek::llm::store_endpoint(host, std::nullopt);
    EXPECT_EQ(call("GET", "/api/llm/status").body,
              status_badge(false, "&lt;x&amp;&#34;y&#34;&gt;"));
  }
}

TEST_F(ConsolePagesTest, StatusBadgeGivesUpOnAServerThatNeverAnswers) {
  // The probe's limit shortened from its 5 s: the server holds the request without a word.
  morvek::server::set_status_probe_limits({.connect_ms = 3000, .total_ms = 1000});
  fake_.set_reply("/api/tags", Reply{.never_answer = true});
  const auto r = call("GET", "/api/llm/status");
  EXPECT_EQ(r.body, status_badge(false, "mistral:7b"));
  EXPECT_TRUE(fake_.wait_for_requests(1, std::chrono::seconds(10)));  // it was reached, not refused
}

}  // namespace
