/*
 * Sends HTTP requests to a server with the site's routes and checks status, headers and body. The
 * table holds the answers that are short enough to write out in full, redirects and "not found"
 * texts among them; the start page is compared with its source file instead. Each test gets its
 * own server from the fixture, so nothing carries over from one row to the next.
 */
#include "site/routes.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "support/golden.hpp"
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
  // An empty content_type or location also stands for a header that is not sent.
  std::string content_type, body, location;
  friend void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }
};

class FixedRouteTest : public RoutesTest, public testing::WithParamInterface<RouteCase> {};

TEST_P(FixedRouteTest, AnswersExactly) {
  const auto& c = GetParam();
  const auto r = request(port(), c.method, c.target);
  EXPECT_EQ(r.status, c.status);
  // at() throws on a missing key, so has() comes first and an absent header compares as an empty
  // string.
  EXPECT_EQ(r.has("content-type") ? r.headers.at("content-type") : "", c.content_type);
  EXPECT_EQ(r.body, c.body);
  EXPECT_EQ(r.has("location") ? r.headers.at("location") : "", c.location);
  // The header is required even when there is no body: the POST redirect, for example, must
  // announce a length of 0.
  EXPECT_EQ(r.headers.at("content-length"), std::to_string(c.body.size()));
  EXPECT_TRUE(r.has("date"));
  // A browser must not read a "not found" text as anything else.
  if (c.status == 404) {
    EXPECT_EQ(r.headers.at("x-content-type-options"), "nosniff");
  }
}

const std::string kNotFound = "404 page not found\n";
const std::string kStats = "<h2>Статистика</h2><p>Пока пусто.</p>";

// Paths are cleaned by a redirect: /api/x/../stats leads to /api/stats, and /../api/notes cannot
// climb above the root. The query and a trailing slash survive the cleaning. Such a redirect
// carries a small link page for GET, only the page's content type for HEAD, and neither for POST.
// By contrast, %73 is decoded to "s" and the page is served at once, with no redirect.
const RouteCase kRouteCases[] = {
    {"Stats", "GET", "/api/stats", 200, "text/plain; charset=utf-8", kStats, ""},
    {"StatsByPost", "POST", "/api/stats", 200, "text/plain; charset=utf-8", kStats, ""},
    {"Tasks", "GET", "/api/tasks?x=1", 200, "text/plain; charset=utf-8",
     "<h2>Задачи</h2><p>Пока пусто.</p>", ""},
    {"NotesByOddMethod", "BREW", "/api/notes", 200, "text/plain; charset=utf-8",
     "<h2>AI_NOTES.md</h2><pre>Пока пусто.</pre>", ""},
    {"IndexRedirect", "GET", "/index.html", 301, "", "", "./"},
    {"IndexRedirectKeepsQuery", "GET", "/index.html?a=b", 301, "", "", "./?a=b"},
    {"Icon", "GET", "/favicon.ico", 404, "text/plain; charset=utf-8", kNotFound, ""},
    {"TrailingSlash", "GET", "/api/llm/console/", 404, "text/plain; charset=utf-8", kNotFound, ""},
    {"FolderName", "GET", "/web/index.html", 404, "text/plain; charset=utf-8", kNotFound, ""},
    {"SubPath", "GET", "/api/stats/x", 404, "text/plain; charset=utf-8", kNotFound, ""},
    {"DoubledSlash", "GET", "/api/llm//console", 301, "text/html; charset=utf-8",
     "<a href=\"/api/llm/console\">Moved Permanently</a>.\n", "/api/llm/console"},
    {"DotSegmentKeepsQueryAndSlash", "GET", "/api/./stats/?q=1", 301, "text/html; charset=utf-8",
     "<a href=\"/api/stats/?q=1\">Moved Permanently</a>.\n", "/api/stats/?q=1"},
    {"DotDotByPost", "POST", "/api/x/../stats", 301, "", "", "/api/stats"},
    {"DotDotByHead", "HEAD", "/../api/notes", 301, "text/html; charset=utf-8", "", "/api/notes"},
    {"EncodedPathIsDecoded", "GET", "/api/%73tats", 200, "text/plain; charset=utf-8", kStats, ""},
};

INSTANTIATE_TEST_SUITE_P(Table, FixedRouteTest, testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(RoutesTest, ServesTheStartPageAsWritten) {
  const auto r = request(port(), "GET", "/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "text/html; charset=utf-8");
  EXPECT_FALSE(r.has("last-modified"));
  EXPECT_TRUE(morvek::testing::matches_file("src/site/web/index.html", r.body));
}

TEST_F(RoutesTest, HeadSendsHeadersOnly) {
  const auto get = request(port(), "GET", "/");
  const auto head = request(port(), "HEAD", "/");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  // HEAD must announce the length that GET would send, though its own body is empty.
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.headers.at("content-type"), "text/html; charset=utf-8");
}

}  // namespace
