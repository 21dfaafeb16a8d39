#include "base/html.hpp"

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

}  // namespace
