#include "base/html.hpp"

#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
  std::string_view name, input, want;
  friend void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }
};
class HtmlEscapeTest : public testing::TestWithParam<EscapeCase> {};

TEST_P(HtmlEscapeTest, ReplacesMarkupCharacters) {
  EXPECT_EQ(morvek::base::html_escape(GetParam().input), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(Table, HtmlEscapeTest,
                         testing::Values(EscapeCase{"Plain", "abc", "abc"},
                                         EscapeCase{"Tag", "<b>", "&lt;b&gt;"},
                                         EscapeCase{"Quotes", R"("it's")", "&#34;it&#39;s&#34;"},
                                         EscapeCase{"Ampersand", "a&amp;b", "a&amp;amp;b"},
                                         EscapeCase{"Cyrillic", "Модель", "Модель"},
                                         EscapeCase{"ControlBytesKept",
                                                    std::string_view("\x01\n\x00", 3),
                                                    std::string_view("\x01\n\x00", 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long text is searched sixteen bytes at a time: each character to escape is found at
// every place, at the start, inside and across those blocks and in the bytes after them.
TEST(HtmlEscapeLongTextTest, FindsEachCharacterAtEveryPlace) {
  const std::pair<char, std::string_view> escapes[] = {
      {'&', "&amp;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'"', "&#34;"}, {'\'', "&#39;"}};
  for (const auto& [c, reference] : escapes) {
    for (std::size_t at = 0; at < 40; ++at) {
      std::string text(40, 'x');
      text[at] = c;
      text[39] = c;  // a second one after the first, in a later block or the same
      const std::string want = at == 39 ? text.substr(0, 39) + std::string(reference)
                                        : text.substr(0, at) + std::string(reference) +
                                              text.substr(at + 1, 38 - at) + std::string(reference);
      EXPECT_EQ(morvek::base::html_escape(text), want) << c << " at " << at;
    }
  }
}

}  // namespace
