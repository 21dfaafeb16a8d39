#include "http/if_none_match.hpp"

#include <gtest/gtest.h>

namespace {

using morvek::http::if_none_match;
using morvek::http::Request;

constexpr std::string_view kTag = "\"abc\"";

Request with_values(std::vector<std::string> values) {
  Request r;
  r.headers.emplace_back("Accept", "\"abc\"");
  for (auto& v : values) r.headers.emplace_back("if-none-match", std::move(v));
  return r;
}

TEST(IfNoneMatchTest, NamesTheTagByWeakComparison) {
  struct Case {
    std::string name;
    std::vector<std::string> values;
    bool want;
  };
  const std::vector<Case> cases = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(if_none_match(with_values(c.values), kTag), c.want);
  }
}

}  // namespace
