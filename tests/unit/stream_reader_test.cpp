/*
 * Feeds streamed JSON bodies to a GenerateStreamReader and checks what reaches its callback and
 * how the reading ends. Both suites go through read(), which hands the body over in two pieces,
 * and repeat it for each possible cut, so no result may depend on where the bytes happen to be
 * split. The first suite compares the calls one for one with a table; the second sets a limit on
 * the text and measures the outcome against an unlimited reading of the same body.
 */
#include "llm/detail/stream_reader.hpp"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.hpp"

namespace {

using morvek::llm::OllamaGenerateResponse;
using morvek::llm::detail::GenerateStreamReader;
using morvek::llm::detail::ReadEnding;

// What the reader handed on, call by call ("[final]" for the final record), and how it ended.
struct Read {
  std::vector<std::string> calls;
  // The default lets a table row name only its calls: {{"Hi"}} also expects that the reading has
  // not ended.
  ReadEnding ending = ReadEnding::kOpen;
  friend bool operator==(const Read&, const Read&) = default;
  friend void PrintTo(const Read& r, std::ostream* os) {
    *os << testing::PrintToString(r.calls) << " ending " << static_cast<int>(r.ending);
  }
};

// The body in two pieces, split at `cut`.
Read read(std::string_view body, std::size_t cut,
          std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  Read out;
  const morvek::llm::ChunkCallback callback = [&](std::string_view chunk,
                                                  const OllamaGenerateResponse* meta) {
    // Copied, since the view need not outlive the call. With a record only the marker is kept, so
    // text passed along with it would go unnoticed.
    out.calls.push_back(meta == nullptr ? std::string(chunk) : "[final]");
  };
  GenerateStreamReader reader(callback, limit);
  // A false from the first feed ends the reading, so the second piece is then never offered. `cut`
  // may equal the body's size, which makes that piece empty; beyond it substr throws.
  if (reader.feed(body.substr(0, cut))) (void)reader.feed(body.substr(cut));
  out.ending = reader.ending();
  return out;
}

std::string text_of(const Read& read) {
  std::string text;
  for (const std::string& call : read.calls) {
    if (call != "[final]") text += call;
  }
  return text;
}

// The bytes of the UTF-8 character that starts at `at`.
std::size_t character_bytes(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Holds only when `at` is on a lead byte: 0xD0 gives 2 and 0xF0 gives 4, but a continuation byte
  // such as 0xA9 would also give 2.
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// An object of the shape nearly every one of a generation has.
std::string usual(std::string_view response) {
  // The text goes in unescaped, so a case can supply JSON escapes, raw control bytes or broken
  // UTF-8 exactly as they should arrive.
  return R"({"model":"m","created_at":"t","response":")" + std::string(response) +
         "\",\"done\":false}\n";
}

struct TextCase {
  std::string name;
  std::string body;
  Read want;
  friend void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
};
class ResponseTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ResponseTextTest, ReadsEachTextAsSentWhereverTheBodyIsCut) {
  const TextCase& c = GetParam();
  // Both ends are included: at 0 the first piece is empty, at the full size the second is.
  for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
    ASSERT_EQ(read(c.body, cut), c.want) << "cut at " << cut;
  }
}

// An unreadable string hands on nothing, not even the "a" before the bad escape. In NotWhole the
// text is complete but its object is not, so there is no call and the ending stays kOpen.
INSTANTIATE_TEST_SUITE_P(
    Table, ResponseTextTest,
    testing::Values(
        TextCase{"Plain", usual("Hi"), {{"Hi"}}}, TextCase{"EmptyHandsOnNothing", usual(""), {}},
        TextCase{"Cyrillic", usual("Привет"), {{"Привет"}}},
        TextCase{"Escapes", usual(R"(a\nb\"\\\/\t\u00e9\u20AC\u0041)"), {{"a\nb\"\\/\té€A"}}},
        TextCase{"EscapedPair", usual(R"(\ud83d\ude00)"), {{"😀"}}},
        TextCase{"InvalidUtf8Repaired", usual("a\xff"), {{"a\uFFFD"}}},
        TextCase{"EscapedThenInvalidUtf8", usual("\\n\xc3"), {{"\n\uFFFD"}}},
        TextCase{"AnyOrderAndOtherKeys",
                 R"({"created_at":"t","x":[1],"model":"m","response":"Hi","done":false})",
                 {{"Hi"}}},
        TextCase{"ThenTheFinal",
                 usual("Hi") + R"({"response":"!","done":true})",
                 {{"Hi", "!", "[final]"}, ReadEnding::kFinal}},
        TextCase{"BadEscape", usual(R"(a\x)"), {{}, ReadEnding::kUnreadable}},
        TextCase{"ShortHex", usual(R"(\u12)"), {{}, ReadEnding::kUnreadable}},
        TextCase{"ControlByte", usual("a\x01"), {{}, ReadEnding::kUnreadable}},
        TextCase{"NotWhole", R"({"model":"m","created_at":"t","response":"Hi","done":fal)", {}}),
    [](const auto& info) { return info.param.name; });

struct BoundCase {
  std::string name;
  std::string body;   // its answer text passes the limit
  std::size_t limit;  // bytes of answer text handed on at most
  friend void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }
};
class AnswerBoundTest : public testing::TestWithParam<BoundCase> {};

TEST_P(AnswerBoundTest, HandsOnTheLongestWholePrefixWhereverTheBodyIsCut) {
  const BoundCase& c = GetParam();
  const std::string full = text_of(read(c.body, 0));
  // The body fed in one piece is the baseline for the cuts below.
  const Read whole = read(c.body, c.body.size(), c.limit);
  ASSERT_EQ(whole.ending, ReadEnding::kTooLong);
  const std::string text = text_of(whole);
  EXPECT_LE(text.size(), c.limit);
  EXPECT_TRUE(morvek::base::is_valid_utf8(text));
  // Also keeps the index into `full` below within bounds.
  ASSERT_LT(text.size(), full.size());
  EXPECT_EQ(full.substr(0, text.size()), text);
  // With limit 4, "abxéy" must stop at "abx": 3 bytes, and the two of "é" would make 5.
  EXPECT_GT(text.size() + character_bytes(full, text.size()), c.limit) << "the next one fits";

  for (std::size_t cut = 0; cut <= c.body.size(); ++cut) {
    // Compares the calls too, not just the joined text.
    ASSERT_EQ(read(c.body, cut, c.limit), whole) << "cut at " << cut;
  }
}

// The limit counts bytes as handed on, after repair: "a" and the three-byte U+FFFD already fill 4,
// so "Z" stays out. In CyrillicObjects the first object takes 20 bytes and two more letters make
// 24; a third would reach 26, over 25.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerBoundTest,
    testing::Values(
        BoundCase{"InsideAnObject", usual("abcdef") + usual("ghij"), 8},
        BoundCase{"AtTheEndOfAnObject", usual("abcde") + R"({"response":"fghij"})" + usual("k"),
                  10},
        BoundCase{"InsideATwoByteCharacter", usual("ab") + usual("xéy"), 4},
        // Three of its four bytes fit: they must not come out as a replacement character.
        BoundCase{"InsideAFourByteCharacter", usual("a") + usual("b😀c"), 5},
        BoundCase{"InsideAnEscapedPair", usual("a") + R"({"response":"b\ud83d\ude00c"})", 5},
        BoundCase{"AfterARepairedByte", usual("a\xffZz") + usual("d"), 4},
        BoundCase{"InTheFinalObject", usual("abc") + R"({"response":"défg","done":true})", 5},
        BoundCase{"CyrillicObjects", usual("Привет, мир") + usual("Привет, мир") + usual("мир"),
                  25}),
    [](const auto& info) { return info.param.name; });

}  // namespace
