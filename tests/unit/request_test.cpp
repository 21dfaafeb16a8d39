/*
 * Checks percent-decoding of request text, both the decoded bytes and the refusal of malformed
 * escapes. A row without an expected value means that decoding must report failure.
 */
#include "http/request.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

// percent_decode

struct DecodeCase {
  std::string name;
  std::string input;
  bool plus_is_space;
  std::optional<std::string> want;  // nullopt: malformed
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class PercentDecodeTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecodeTest, DecodesOrRejects) {
  const DecodeCase& c = GetParam();
  // The leftover text shows that a successful decode replaces what the output held, even for empty
  // input.
  std::string out = "stale";
  const bool ok = morvek::http::percent_decode(c.input, out, c.plus_is_space);
  // Stopping here on a mismatch keeps the dereference below from reaching an empty optional.
  ASSERT_EQ(ok, c.want.has_value());
  if (ok) {
    EXPECT_EQ(out, *c.want);
  }
}

// The s suffix keeps all three bytes of a, NUL, b; a plain literal would end at the NUL. In %%41
// the second percent sign is no hex digit, so the input is refused and does not become %A.
INSTANTIATE_TEST_SUITE_P(
    Table, PercentDecodeTest,
    testing::Values(DecodeCase{"Plain", "abc", true, "abc"}, DecodeCase{"Empty", "", true, ""},
                    DecodeCase{"PlusIsSpaceInForms", "a+b", true, "a b"},
                    DecodeCase{"PlusKeptOutsideForms", "a+b", false, "a+b"},
                    DecodeCase{"EncodedPlus", "%2B", true, "+"},
                    DecodeCase{"UpperHex", "%41%2F", true, "A/"},
                    DecodeCase{"LowerHexUtf8", "%d0%9c%D0%B8%d1%80", true, "Мир"},
                    DecodeCase{"NulByte", "a%00b", true, "a\0b"s},
                    DecodeCase{"LonePercentAtEnd", "abc%", true, std::nullopt},
                    DecodeCase{"OneDigit", "%4", true, std::nullopt},
                    DecodeCase{"NonHexDigit", "%4g", true, std::nullopt},
                    DecodeCase{"PercentBeforeEscape", "%%41", true, std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
