/*
 * Puts each row of one table through utf8_sequence_length, is_valid_utf8 and replace_invalid_utf8,
 * so that the three cannot drift apart on what counts as well formed. The rows sit on both sides
 * of each limit, and further ones aim at cut sequences and at faults next to runs of valid text.
 */
#include "base/utf8.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using morvek::base::is_valid_utf8;
using morvek::base::replace_invalid_utf8;
using morvek::base::utf8_sequence_length;

// Bytes at the edges of each range UTF-8 allows: what each of the three functions says of them.
struct Utf8Case {
  std::string_view name, bytes;
  // Judges the start only, so it can be non-zero in an invalid row: D0 9F 9F begins with a good
  // two-byte sequence and fails at the third byte.
  std::size_t first_length;  // of the sequence at the start; 0 when none starts there
  bool valid;
  std::string_view replaced;
  friend void PrintTo(const Utf8Case& c, std::ostream* os) { *os << c.name; }
};

class Utf8Test : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, AgreesOnTheBoundaryBytes) {
  const Utf8Case& c = GetParam();
  // The length is asked only of non-empty input, so the 0 in the Empty row is never compared.
  if (!c.bytes.empty()) {
    EXPECT_EQ(utf8_sequence_length(c.bytes), c.first_length);
  }
  EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
  // Each byte that belongs to no valid sequence gets its own U+FFFD, not one per broken sequence:
  // the cut E2 82 yields two.
  EXPECT_EQ(replace_invalid_utf8(c.bytes), c.replaced);
}

// The second byte carries the limits: after E0 it starts at A0, after ED it ends at 9F, after F0
// it starts at 90 and after F4 it ends at 8F. A broken sequence does not swallow what follows: in
// E2 28 A1 the 28 is "(" and is kept.
const Utf8Case kUtf8Cases[] = {
    {"Empty", "", 0, true, ""},
    {"LastAscii", "\x7f", 1, true, "\x7f"},
    {"LoneContinuation", "\x80", 0, false, "\ufffd"},
    {"OverlongLeadC0", "\xc0\x80", 0, false, "\ufffd\ufffd"},
    {"OverlongLeadC1", "\xc1\xbf", 0, false, "\ufffd\ufffd"},
    {"FirstTwoByte", "\xc2\x80", 2, true, "\xc2\x80"},
    {"LastTwoByte", "\xdf\xbf", 2, true, "\xdf\xbf"},
    {"OverlongThreeByte", "\xe0\x9f\xbf", 0, false, "\ufffd\ufffd\ufffd"},
    {"FirstThreeByte", "\xe0\xa0\x80", 3, true, "\xe0\xa0\x80"},
    {"LastBeforeSurrogates", "\xed\x9f\xbf", 3, true, "\xed\x9f\xbf"},
    {"FirstSurrogate", "\xed\xa0\x80", 0, false, "\ufffd\ufffd\ufffd"},
    {"LastSurrogate", "\xed\xbf\xbf", 0, false, "\ufffd\ufffd\ufffd"},
    {"FirstAfterSurrogates", "\xee\x80\x80", 3, true, "\xee\x80\x80"},
    {"OverlongFourByte", "\xf0\x8f\xbf\xbf", 0, false, "\ufffd\ufffd\ufffd\ufffd"},
    {"FirstFourByte", "\xf0\x90\x80\x80", 4, true, "\xf0\x90\x80\x80"},
    {"LastCodePoint", "\xf4\x8f\xbf\xbf", 4, true, "\xf4\x8f\xbf\xbf"},
    {"AboveLastCodePoint", "\xf4\x90\x80\x80", 0, false, "\ufffd\ufffd\ufffd\ufffd"},
    {"LeadF5", "\xf5\x80\x80\x80", 0, false, "\ufffd\ufffd\ufffd\ufffd"},
    {"LeadFF", "\xff", 0, false, "\ufffd"},
    {"CutThreeByte", "\xe2\x82", 0, false, "\ufffd\ufffd"},
    {"CutFourByteAtEnd", "a\xf0\x9f\x98", 1, false, "a\ufffd\ufffd\ufffd"},
    {"AsciiWhereAContinuationBelongs", "\xe2\x28\xa1", 0, false, "\ufffd(\ufffd"},
    {"NoContinuationAfterSecondByte", "\xe2\x82z", 0, false, "\ufffd\ufffdz"},
    // Eight ASCII bytes are checked at once: a fault just after or inside such a run.
    {"FaultAfterEightAscii", "abcdefgh\xff", 1, false, "abcdefgh\ufffd"},
    {"FaultAsEighthByte", "abcdefg\xff", 1, false, "abcdefg\ufffd"},
    {"Cyrillic", "Привет", 2, true, "Привет"},
    // Two-byte sequences are checked on a path of their own.
    {"CutTwoByteAtEnd", "a\xd0", 1, false, "a\ufffd"},
    {"AsciiAfterTwoByteLead", "\xd0z", 0, false, "\ufffdz"},
    {"ContinuationAfterTwoByte", "\xd0\x9f\x9f", 2, false, "\xd0\x9f\ufffd"},
    {"MixedFaults", "a\xff\xe2\x82z", 1, false, "a\ufffd\ufffd\ufffdz"},
};

// Names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, Utf8Test, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
