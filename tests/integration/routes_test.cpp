#include "server/server.hpp"

#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace {

using morvek::testing::request;
using morvek::testing::TestServer;

class RoutesTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestServer> server_ = TestServer::with_routes();
  std::uint16_t port() const { return server_->port(); }
};

struct RouteCase {
  std::string name, method, target;
  int status;
  std::string content_type, body, location;
};

TEST_F(RoutesTest, AnswersEveryFixedRouteExactly) {
  const std::string not_found = "404 page not found\n";
  const std::vector<RouteCase> cases = {
      {"Stats", "GET", "/api/stats", 200, "text/plain; charset=utf-8",
       "<h2>Статистика</h2><p>Пока пусто.</p>", ""},
      {"StatsByPost", "POST", "/api/stats", 200, "text/plain; charset=utf-8",
       "<h2>Статистика</h2><p>Пока пусто.</p>", ""},
      {"Tasks", "GET", "/api/tasks?x=1", 200, "text/plain; charset=utf-8",
       "<h2>Задачи</h2><p>Пока пусто.</p>", ""},
      {"NotesByOddMethod", "BREW", "/api/notes", 200, "text/plain; charset=utf-8",
       "<h2>AI_NOTES.md</h2><pre>Пока пусто.</pre>", ""},
      {"IndexRedirect", "GET", "/index.html", 301, "", "", "./"},
      {"IndexRedirectKeepsQuery", "GET", "/index.html?a=b", 301, "", "", "./?a=b"},
      {"Icon", "GET", "/favicon.ico", 404, "text/plain; charset=utf-8", not_found, ""},
      {"TrailingSlash", "GET", "/api/llm/console/", 404, "text/plain; charset=utf-8", not_found,
       ""},
      {"FolderName", "GET", "/web/index.html", 404, "text/plain; charset=utf-8", not_found, ""},
      {"SubPath", "GET", "/api/stats/x", 404, "text/plain; charset=utf-8", not_found, ""},
      {"DoubledSlash", "GET", "/api/llm//console", 301, "text/html; charset=utf-8",
       "<a href=\"/api/llm/console\">Moved Permanently</a>.\n", "/api/llm/console"},
      {"DotSegmentKeepsQueryAndSlash", "GET", "/api/./stats/?q=1", 301, "text/html; charset=utf-8",
       "<a href=\"/api/stats/?q=1\">Moved Permanently</a>.\n", "/api/stats/?q=1"},
      {"DotDotByPost", "POST", "/api/x/../stats", 301, "", "", "/api/stats"},
      {"DotDotByHead", "HEAD", "/../api/notes", 301, "text/html; charset=utf-8", "", "/api/notes"},
      {"EncodedPathIsDecoded", "GET", "/api/%73tats", 200, "text/plain; charset=utf-8",
       "<h2>Статистика</h2><p>Пока пусто.</p>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = request(port(), c.method, c.target);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.has("content-type") ? r.headers.at("content-type") : "", c.content_type);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.has("location") ? r.headers.at("location") : "", c.location);
    EXPECT_EQ(r.headers.at("content-length"), std::to_string(c.body.size()));
    EXPECT_TRUE(r.has("date"));
    if (c.status == 404) {
      EXPECT_EQ(r.headers.at("x-content-type-options"), "nosniff");
    }
  }
}

TEST_F(RoutesTest, ServesTheStartPage) {
  const auto r = request(port(), "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_FALSE(r.has("last-modified"));
  // The shell's pieces, in document order.
  const std::vector<std::string> pieces = {
      "<!DOCTYPE html>",
      "<html lang=\"ru\">",
      "<meta charset=\"utf-8\">",
      "<title>morvek — Developer Assistant</title>",
      "<script src=\"/htmx.min.js\" integrity=\"sha384-"
      "D1Kt99CQMDuVetoL1lrYwg5t+9QdHe7NLX/SoJYkXDFfX37iInKRy5xLSi8nO7UC\"></script>",
      "<body hx-boost=\"true\">",
      "<div id=\"top-bar\" style=\"display:flex; gap:16px; align-items:center; "
      "margin-bottom:16px;\">",
      "<div>",
      "<button hx-get=\"/api/stats\" hx-target=\"#content\">Статистика</button>",
      "<button hx-get=\"/api/tasks\" hx-target=\"#content\">Задачи</button>",
      "<button hx-get=\"/api/notes\" hx-target=\"#content\">AI_NOTES.md</button>",
      "<button hx-get=\"/api/llm/console\" hx-target=\"#content\">LLM Console</button>",
      "<button hx-get=\"/api/llm/models\" hx-target=\"#content\">LLM Models</button>",
      "<button hx-get=\"/api/llm/history\" hx-target=\"#content\">LLM History</button>",
      "</div>",
      "<div id=\"model-badge\" hx-get=\"/api/llm/status\" hx-trigger=\"load, every 5s\">"
      "Текущая модель: <strong>—</strong></div>",
      "<div id=\"content\"><p>Выбери раздел вверху.</p></div>",
      "</body>",
      "</html>",
  };
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece);
    const auto found = r.body.find(piece, at);
    ASSERT_NE(found, std::string::npos);
    at = found + piece.size();
  }
}

TEST_F(RoutesTest, HeadSendsHeadersOnly) {
  const auto get = request(port(), "GET", "/");
  const auto head = request(port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.headers.at("content-type"), "text/html; charset=utf-8");
}

}  // namespace
