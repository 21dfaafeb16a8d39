/*
 * Checks two path helpers: one reduces a path to its canonical form by resolving dots and doubled
 * slashes, the other percent-encodes a path for use in a URL.
 */
#include "http/router.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace {

using morvek::http::canonical_path;

struct CanonicalCase {
  std::string name, path, want;
  friend void PrintTo(const CanonicalCase& c, std::ostream* os) { *os << c.name; }
};

class CanonicalPathTest : public testing::TestWithParam<CanonicalCase> {};

TEST_P(CanonicalPathTest, CleansSegmentsAndKeepsTrailingSlash) {
  EXPECT_EQ(canonical_path(GetParam().path), GetParam().want);
}

// A final slash survives, so /a// becomes /a/, but a final dot segment leaves none: /a/. becomes
// /a. Going above the root stops there, so /../../a gives /a. Only one or two dots alone are
// special; /a/... stays.
const CanonicalCase kCanonicalCases[] = {
    {"Root", "/", "/"},
    {"Clean", "/api/llm/console", "/api/llm/console"},
    {"DoubledSlash", "/api/llm//console", "/api/llm/console"},
    {"LeadingDoubleSlash", "//api", "/api"},
    {"Dot", "/api/./stats", "/api/stats"},
    {"DotDot", "/api/x/../stats", "/api/stats"},
    {"DotDotAtRoot", "/..", "/"},
    {"DotDotsAboveRoot", "/../../a", "/a"},
    {"TrailingSlash", "/a/b/", "/a/b/"},
    {"DoubledTrailingSlash", "/a//", "/a/"},
    {"TrailingDot", "/a/.", "/a"},
    {"TrailingDotDot", "/a/..", "/"},
    {"ThreeDots", "/a/...", "/a/..."},
    {"DotName", "/.hidden", "/.hidden"},
};

INSTANTIATE_TEST_SUITE_P(Table, CanonicalPathTest, testing::ValuesIn(kCanonicalCases),
                         [](const auto& info) { return info.param.name; });

// The letter ü is two bytes and becomes %C3%BC. A percent sign is itself encoded, so escaping an
// already escaped path would encode it twice.
TEST(EscapePathTest, EncodesOnlyWhatAPathCannotCarry) {
  EXPECT_EQ(morvek::http::escape_path("/a b/ü?#%"), "/a%20b/%C3%BC%3F%23%25");
  EXPECT_EQ(morvek::http::escape_path("/api/llm-x_~.:@!$&'()*+,;="), "/api/llm-x_~.:@!$&'()*+,;=");
}

}  // namespace
