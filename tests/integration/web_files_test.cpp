#include "site/routes.hpp"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/algorithm/hex.hpp>
#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>

#include "support/golden.hpp"
#include "support/test_server.hpp"

namespace {

using morvek::testing::request;
using morvek::testing::same_text;
using morvek::testing::TestServer;

// dist/htmx.min.js of the npm package htmx.org 1.9.10, as the registry publishes its digest.
const std::string kHtmxIntegrity =
    "sha384-D1Kt99CQMDuVetoL1lrYwg5t+9QdHe7NLX/SoJYkXDFfX37iInKRy5xLSi8nO7UC";
// Its SHA-384 in hex: the build fails unless the fetched file has it (cmake/htmx.cmake).
const std::string kHtmxSha384 = MORVEK_HTMX_SHA384;
const std::string kCacheForGood = "public, max-age=31536000, immutable";

// The file the build fetched and checked against kHtmxSha384.
std::string fetched_htmx() {
  std::ifstream in(MORVEK_HTMX_FILE, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << MORVEK_HTMX_FILE;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An integrity attribute's value for a SHA-384 digest written in hex: its bytes in base64.
std::string integrity_of(const std::string& hex) {
  const std::string bytes = boost::algorithm::unhex(hex);
  using Base64 = boost::archive::iterators::base64_from_binary<
      boost::archive::iterators::transform_width<std::string::const_iterator, 6, 8>>;
  std::string out = "sha384-" + std::string(Base64(bytes.begin()), Base64(bytes.end()));
  return out.append((3 - bytes.size() % 3) % 3, '=');  // the iterators write no padding
}

class WebFilesTest : public ::testing::Test {
 protected:
  std::unique_ptr<TestServer> server_ = TestServer::with_routes();
  std::uint16_t port() const { return server_->port(); }
  // The tag of the packaged htmx: its digest.
  static std::string etag() { return "\"" + kHtmxSha384 + "\""; }
};

TEST_F(WebFilesTest, ServesThePackagedHtmxThatThePageNames) {
  const auto r = request(port(), "GET", "/htmx.min.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(same_text(fetched_htmx(), r.body));
  EXPECT_EQ(integrity_of(kHtmxSha384), kHtmxIntegrity);
  EXPECT_EQ(r.headers.at("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(r.headers.at("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(r.headers.at("etag"), etag());
  EXPECT_EQ(r.headers.at("cache-control"), kCacheForGood);
  EXPECT_FALSE(r.has("last-modified"));

  // The start page and the console page load it from here, with the same digest.
  const std::string script =
      "<script src=\"/htmx.min.js\" integrity=\"" + kHtmxIntegrity + "\"></script>";
  EXPECT_NE(request(port(), "GET", "/").body.find(script), std::string::npos);
  EXPECT_NE(request(port(), "GET", "/api/llm/console").body.find(script), std::string::npos);

  const auto head = request(port(), "HEAD", "/htmx.min.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.headers.at("content-length"), std::to_string(r.body.size()));
  EXPECT_EQ(head.headers.at("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(head.headers.at("etag"), r.headers.at("etag"));
}

struct ConditionalCase {
  std::string name, method, if_none_match;  // "{tag}" stands for the file's tag
  int status;
  bool body;            // the whole file, or nothing
  bool content_length;  // a 304 carries no body, so no length of one either
  friend void PrintTo(const ConditionalCase& c, std::ostream* os) { *os << c.name; }
};

class ConditionalTest : public WebFilesTest, public testing::WithParamInterface<ConditionalCase> {};

TEST_P(ConditionalTest, AnswersAMatchingIfNoneMatchWithoutTheBody) {
  const auto& c = GetParam();
  const std::string tag = etag();
  const auto r = request(
      port(), c.method, "/htmx.min.js",
      "If-None-Match: " + morvek::testing::replace_all(c.if_none_match, "{tag}", tag) + "\r\n");
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.headers.at("etag"), tag);
  EXPECT_EQ(r.headers.at("cache-control"), kCacheForGood);
  EXPECT_EQ(r.has("content-length"), c.content_length);
  EXPECT_EQ(r.has("content-type"), c.body);
  EXPECT_EQ(r.body.empty(), !c.body);
  if (c.body) {
    EXPECT_TRUE(same_text(fetched_htmx(), r.body));
  }
}

const ConditionalCase kConditionalCases[] = {
    {"Same", "GET", "{tag}", 304, false, false},
    {"WeakInAList", "GET", "\"old\", W/{tag}", 304, false, false},
    {"Star", "GET", "*", 304, false, false},
    {"Head", "HEAD", "{tag}", 304, false, false},
    {"OtherMethod", "POST", "{tag}", 412, false, true},
    {"Other", "GET", "\"old\"", 200, true, true},
};

INSTANTIATE_TEST_SUITE_P(Table, ConditionalTest, testing::ValuesIn(kConditionalCases),
                         [](const auto& info) { return info.param.name; });

TEST_F(WebFilesTest, StartPageKeepsItsHeaders) {
  const auto page = request(port(), "GET", "/", "If-None-Match: *\r\n");
  EXPECT_EQ(page.status, 200);
  EXPECT_FALSE(page.body.empty());
  std::vector<std::string> names;
  for (const auto& [name, value] : page.headers) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"connection", "content-length", "content-type", "date"}));
}

struct PathCase {
  std::string name, path;
  friend void PrintTo(const PathCase& c, std::ostream* os) { *os << c.name; }
};

class MissingFileTest : public WebFilesTest, public testing::WithParamInterface<PathCase> {};

TEST_P(MissingFileTest, IsNotFound) {
  const auto r = request(port(), "GET", GetParam().path);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "404 page not found\n");
  EXPECT_FALSE(r.has("etag"));
}

// Paths near the one file served besides the start page.
const PathCase kMissingPaths[] = {
    {"OtherName", "/htmx.js"},           {"TrailingSlash", "/htmx.min.js/"},
    {"InWebFolder", "/web/htmx.min.js"}, {"UpperCase", "/HTMX.MIN.JS"},
    {"SourceMap", "/htmx.min.js.map"},   {"PackagePath", "/package/dist/htmx.min.js"},
};

INSTANTIATE_TEST_SUITE_P(Table, MissingFileTest, testing::ValuesIn(kMissingPaths),
                         [](const auto& info) { return info.param.name; });

}  // namespace
