#include "llm/detail/json_read.hpp"

#include <string>
#include <string_view>
#include <tuple>

#include <gtest/gtest.h>
#include <boost/json/serialize.hpp>

namespace {

using morvek::llm::detail::FirstValueReader;

// The first value of body fed in pieces of step bytes (0: whole), or its error.
std::string read_first(std::string_view body, std::size_t step) {
  FirstValueReader reader;
  if (step == 0) {
    // One piece holds the whole body: whether more is wanted does not matter, finish() tells.
    (void)reader.feed(body);
  } else {
    for (std::size_t i = 0; i < body.size(); i += step) {
      if (reader.feed(body.substr(i, step))) break;
    }
  }
  auto value = reader.finish();
  return value ? boost::json::serialize(*value) : "error: " + value.error().text();
}

struct CutCase {
  std::string_view name, body, want;
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};
// Each body, whole (step 0) and cut into pieces of a few bytes.
class FirstValueCutTest : public testing::TestWithParam<std::tuple<CutCase, std::size_t>> {};

TEST_P(FirstValueCutTest, SameAnswerWhereverTheBodyIsCut) {
  const auto& [c, step] = GetParam();
  EXPECT_EQ(read_first(c.body, step), c.want);
}

const CutCase kCutCases[] = {
    // Faults of a \u escape that the parser names by how many bytes its piece held.
    CutCase{"HighSurrogateBeforeOtherEscape", R"("\uD800\u0041")", R"(error: invalid \u escape)"},
    CutCase{"LoneLowSurrogate", R"({"a":"\uDD80 and more text"})", R"(error: invalid \u escape)"},
    CutCase{"BadHexDigit", R"("\u12x4")", R"(error: invalid \u escape)"},
    CutCase{"SurrogatePair", R"(["\uD83D\uDE00"])", "[\"😀\"]"},
    CutCase{"Truncated", R"({"a":[1,)", "error: incomplete JSON"},
    CutCase{"Malformed", R"({"a":1]})", "error: syntax error"},
    CutCase{"NumberAtEnd", "12", "12"},
    CutCase{"GarbageAfterValue", R"({"a":1} x)", R"({"a":1})"},
};

INSTANTIATE_TEST_SUITE_P(Table, FirstValueCutTest,
                         testing::Combine(testing::ValuesIn(kCutCases),
                                          testing::Values(0u, 1u, 2u, 3u, 5u)),
                         [](const auto& info) {
                           const std::size_t step = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) +
                                  (step == 0 ? "_Whole" : "_PiecesOf" + std::to_string(step));
                         });

}  // namespace
