/*
 * Checks when an If-None-Match header names a given entity tag, over lists, weak forms, repeated
 * header lines and malformed values. Each table row holds header values and a verdict; the row
 * becomes a request, which is matched against one fixed tag.
 */
#include "http/if_none_match.hpp"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using morvek::http::if_none_match;
using morvek::http::Request;

// The quotes belong to the tag, which is why the Unquoted row, a bare abc, must not match.
constexpr std::string_view kTag = "\"abc\"";

// Accept carries the same tag text, so the Absent row fails if the matcher reads the wrong header.
// An empty list adds no if-none-match line at all.
Request with_values(std::vector<std::string> values) {
  Request r;
  r.headers.emplace_back("Accept", "\"abc\"");
  for (auto& v : values) r.headers.emplace_back("if-none-match", std::move(v));
  return r;
}

struct TagCase {
  std::string name;
  std::vector<std::string> values;
  bool want;
  friend void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }
};

class IfNoneMatchTest : public testing::TestWithParam<TagCase> {};

TEST_P(IfNoneMatchTest, NamesTheTagByWeakComparison) {
  EXPECT_EQ(if_none_match(with_values(GetParam().values), kTag), GetParam().want);
}

// In CommaInsideATag the first tag is "x," with its comma, and the abc after it is no tag, so a
// plain search for the text would wrongly match.
const TagCase kTagCases[] = {
    {"Absent", {}, false},
    {"Same", {"\"abc\""}, true},
    {"WeakFormOfIt", {"W/\"abc\""}, true},
    {"Star", {"*"}, true},
    {"InList", {"\"x\", W/\"y\" ,\t\"abc\""}, true},
    {"OnSecondHeaderLine", {"\"x\"", "\"abc\""}, true},
    {"EmptyListItems", {" , ,\"abc\","}, true},
    {"Other", {"\"abd\""}, false},
    {"CaseMatters", {"\"ABC\""}, false},
    {"Prefix", {"\"abcd\""}, false},
    {"CommaInsideATag", {"\"x,\"abc\"\""}, false},
    {"Unquoted", {"abc"}, false},
    {"LowerCaseWeakPrefix", {"w/\"abc\""}, false},
    {"UnclosedQuote", {"\"abc"}, false},
    {"Empty", {""}, false},
    {"GarbageStopsTheList", {"\"x\" junk \"abc\""}, false},
};

INSTANTIATE_TEST_SUITE_P(Table, IfNoneMatchTest, testing::ValuesIn(kTagCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
