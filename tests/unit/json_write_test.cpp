#include "base/json_write.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using morvek::base::append_json_string;

struct StringCase {
  std::string_view name, input, want;
  friend void PrintTo(const StringCase& c, std::ostream* os) { *os << c.name; }
};
class JsonStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, EscapesAsWritten) {
  // The text starts non-empty so that a function that overwrote its target, rather than adding to
  // it, would fail every row.
  std::string out = "x";
  append_json_string(out, GetParam().input);
  EXPECT_EQ(out, "x" + std::string(GetParam().want));
}

// The input that starts with a NUL needs its explicit length: a view built from the bare literal
// would stop there and be empty. "a\xff" and "b" are separate literals because a hex escape runs
// on through every hex digit, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonStringTest,
    testing::Values(StringCase{"Empty", "", R"("")"}, StringCase{"Plain", "hello", R"("hello")"},
                    StringCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                    StringCase{"LineBreaksAndTab", "a\nb\rc\td", R"("a\nb\rc\td")"},
                    StringCase{"OtherControls", std::string_view("\x00\x01\b\f\x1f", 5),
                               R"("\u0000\u0001\u0008\u000c\u001f")"},
                    StringCase{"DeleteIsLeft", "\x7f", "\"\x7f\""},
                    StringCase{"MarkupCharacters", "<b>&amp;</b>",
                               R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
                    StringCase{"LineSeparators", "a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
                    StringCase{"MultibyteKept", "Модель € 😀", "\"Модель € 😀\""},
                    StringCase{"LoneBadByte",
                               "a\xff"
                               "b",
                               R"("a\ufffdb")"},
                    StringCase{"StrayContinuation", "\x80", R"("\ufffd")"},
                    // Each byte that starts no valid sequence is replaced on its own.
                    StringCase{"TruncatedSequence",
                               "\xe2\x82"
                               "A",
                               R"("\ufffd\ufffdA")"},
                    StringCase{"TruncatedAtEnd", "\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
                    StringCase{"Overlong", "\xc0\x80", R"("\ufffd\ufffd")"},
                    StringCase{"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
                    StringCase{"AboveUnicode", "\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
                    StringCase{"LargestCodePoint", "\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
