/*
 * Runs a static file handler over a table of requests and checks the answers it writes. Each row
 * becomes a Request, the handler built around look_up fills a ResponseWriter, and status, body and
 * three headers are compared with the row. The files come from a constant map in memory, so no
 * disk is touched and rows share no changing state.
 */
#include "http/file_server.hpp"

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using morvek::http::Request;
using morvek::http::ResponseWriter;
using morvek::http::StaticFile;

// A tree of three files; the page has no digest, as the start page has none.
const std::map<std::string_view, StaticFile, std::less<>> kTree{
    {"index.html", {"<!doctype html><p>start", ""}},
    {"app.js", {"let x = 1;", "abc123"}},
    {"logo.png", {"\x89PNG\r\n\x1a\n", "def456"}},
};

// The keys have no leading slash, so "/app.js" has to reach this function as "app.js". An empty
// result is what the 404 rows rest on.
std::optional<StaticFile> look_up(std::string_view name) {
  const auto it = kTree.find(name);
  if (it == kTree.end()) return std::nullopt;
  return it->second;
}

// Rows fill these fields by position, so a new field or a changed order means editing the whole
// table.
struct FileCase {
  std::string_view name, method, path, query, if_none_match;
  int want_status;
  std::string_view want_body, want_type, want_location, want_etag;
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};
class FileServerTest : public testing::TestWithParam<FileCase> {};

// The handler is called as the server core calls it, without a socket.
TEST_P(FileServerTest, Answers) {
  const FileCase& c = GetParam();
  Request r;
  r.method = std::string(c.method);
  r.path = std::string(c.path);
  r.raw_query = std::string(c.query);
  // An empty column leaves the header out altogether, rather than sending it with an empty value.
  if (!c.if_none_match.empty()) r.headers.emplace_back("If-None-Match", c.if_none_match);
  ResponseWriter w;
  morvek::http::file_server(look_up)(w, r);
  EXPECT_EQ(w.status(), c.want_status);
  EXPECT_EQ(w.body(), c.want_body);
  EXPECT_EQ(w.header("Content-Type"), c.want_type);
  EXPECT_EQ(w.header("Location"), c.want_location);
  EXPECT_EQ(w.header("ETag"), c.want_etag);
}

constexpr std::string_view kText404 = "text/plain; charset=utf-8";

// The stored digest abc123 is expected in quotes as the ETag. When If-None-Match carries that same
// tag, GET gives 304 and POST gives 412, both without a body.
INSTANTIATE_TEST_SUITE_P(
    Table, FileServerTest,
    testing::Values(FileCase{"RootIsTheIndexWithoutValidator", "GET", "/", "", "", 200,
                             "<!doctype html><p>start", "text/html; charset=utf-8", "", ""},
                    FileCase{"IndexAddressRedirectsToTheFolderKeepingTheQuery", "GET",
                             "/index.html", "a=1", "", 301, "", "", "./?a=1", ""},
                    FileCase{"ScriptIsTypedAndTagged", "GET", "/app.js", "", "", 200, "let x = 1;",
                             "text/javascript; charset=utf-8", "", "\"abc123\""},
                    FileCase{"UnknownExtensionIsLeftToSniffing", "GET", "/logo.png", "", "", 200,
                             "\x89PNG\r\n\x1a\n", "", "", "\"def456\""},
                    FileCase{"MatchingTagIsNotModified", "GET", "/app.js", "", "\"abc123\"", 304,
                             "", "", "", "\"abc123\""},
                    FileCase{"MatchingTagOnPostFailsThePrecondition", "POST", "/app.js", "",
                             "\"abc123\"", 412, "", "", "", "\"abc123\""},
                    FileCase{"OtherTagGetsTheFile", "GET", "/app.js", "", "\"old\"", 200,
                             "let x = 1;", "text/javascript; charset=utf-8", "", "\"abc123\""},
                    FileCase{"MissingFileIsNotFound", "GET", "/nope.css", "", "", 404,
                             "404 page not found\n", kText404, "", ""},
                    FileCase{"FolderPathIsNotFound", "GET", "/app.js/", "", "", 404,
                             "404 page not found\n", kText404, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
