#include "http/router.hpp"

#include <gtest/gtest.h>

namespace {

using morvek::http::canonical_path;

TEST(CanonicalPathTest, CleansSegmentsAndKeepsTrailingSlash) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"},
      {"/api/llm/console", "/api/llm/console"},
      {"/api/llm//console", "/api/llm/console"},
      {"//api", "/api"},
      {"/api/./stats", "/api/stats"},
      {"/api/x/../stats", "/api/stats"},
      {"/..", "/"},
      {"/../../a", "/a"},
      {"/a/b/", "/a/b/"},
      {"/a//", "/a/"},
      {"/a/.", "/a"},
      {"/a/..", "/"},
      {"/a/...", "/a/..."},
      {"/.hidden", "/.hidden"},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(canonical_path(in), want);
  }
}

TEST(EscapePathTest, EncodesOnlyWhatAPathCannotCarry) {
  EXPECT_EQ(morvek::http::escape_path("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
  EXPECT_EQ(morvek::http::escape_path("/api/llm-x_~.:@!$&'()*+,;="), "/api/llm-x_~.:@!$&'()*+,;=");
}

}  // namespace
