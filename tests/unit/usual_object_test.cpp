/*
 * Checks read_usual_object, a fast path for one fixed shape of JSON object. It returns the number
 * of bytes it consumed, or 0 when the input departs from that shape. The table mixes objects it
 * must read in full with ones it must decline, and a single test body checks both kinds.
 */
#include "llm/detail/usual_object.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

using morvek::llm::detail::read_usual_object;
using morvek::llm::detail::StreamObject;

// One row; response is the decoded text, so it can differ in length from what stands in bytes.
struct ReadCase {
  std::string_view name, bytes;
  std::size_t used;  // 0: the fast path leaves the object to the general parser
  std::string_view response;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};
class UsualObjectTest : public testing::TestWithParam<ReadCase> {};

TEST_P(UsualObjectTest, ReadsTheUsualShapeOnly) {
  const ReadCase& c = GetParam();
  // Left over from an object before, as in the reader: every field must be written again.
  StreamObject out{"old", "old", "old", "old error", true, 7, 8};
  std::string own;
  // A wrong length ends the test here, since the fields mean nothing unless the object was read.
  ASSERT_EQ(read_usual_object(c.bytes, out, own), c.used);
  // After a refusal the contents of out are not checked, so callers should not rely on them.
  if (c.used == 0) return;
  EXPECT_EQ(out.model, "m");
  EXPECT_EQ(out.created_at, "2024-05-01T12:00:00Z");
  EXPECT_EQ(out.response, c.response);
  EXPECT_EQ(out.error, "");
  EXPECT_FALSE(out.done);
  EXPECT_EQ(out.prompt_eval_count, 0);
  EXPECT_EQ(out.eval_count, 0);
}

// Literals are joined at compile time, so the argument must itself be a literal and sizeof minus
// the final NUL gives the object's length: for "Hi" 61 + 2 + 15 = 78 bytes.
#define USUAL(response) \
  R"({"model":"m","created_at":"2024-05-01T12:00:00Z","response":")" response R"(","done":false})"

// The used count is in input bytes, before decoding: the stray 0xFF counts as one although it
// becomes the three bytes of U+FFFD. StopsAtItsBrace leaves the newline and the next object
// unconsumed. A space after a colon, another key order, an extra key, done being true or an escape
// in the model is enough to be declined.
INSTANTIATE_TEST_SUITE_P(
    Table, UsualObjectTest,
    testing::Values(
        ReadCase{"Plain", USUAL("Hi"), sizeof(USUAL("Hi")) - 1, "Hi"},
        ReadCase{"EmptyResponse", USUAL(""), sizeof(USUAL("")) - 1, ""},
        ReadCase{"StopsAtItsBrace", USUAL("Hi") "\n{\"model\"", sizeof(USUAL("Hi")) - 1, "Hi"},
        ReadCase{"LongerThanOneWideScan", USUAL("sixteen bytes and then some more"),
                 sizeof(USUAL("sixteen bytes and then some more")) - 1,
                 "sixteen bytes and then some more"},
        ReadCase{"Cyrillic", USUAL("Привет"), sizeof(USUAL("Привет")) - 1, "Привет"},
        ReadCase{"Escapes", USUAL(R"(a\nb\"\\\/\t\u00e9\u20AC\u0041)"),
                 sizeof(USUAL(R"(a\nb\"\\\/\t\u00e9\u20AC\u0041)")) - 1, "a\nb\"\\/\té€A"},
        ReadCase{"InvalidUtf8Repaired", USUAL("a\xff"), sizeof(USUAL("a\xff")) - 1,
                 "a\xEF\xBF\xBD"},
        ReadCase{"EscapedThenInvalidUtf8", USUAL("\\n\xc3"), sizeof(USUAL("\\n\xc3")) - 1,
                 "\n\xEF\xBF\xBD"},
        // Everything else is the general parser's, byte for byte.
        ReadCase{"Empty", "", 0, ""}, ReadCase{"Blank", R"({"model": "m"})", 0, ""},
        ReadCase{"Final", R"({"model":"m","created_at":"t","response":"","done":true})", 0, ""},
        ReadCase{"OtherOrder", R"({"created_at":"t","model":"m","response":"","done":false})", 0,
                 ""},
        ReadCase{"MoreKeys", R"({"model":"m","created_at":"t","response":"","done":false,"x":1})",
                 0, ""},
        ReadCase{"EscapedModel",
                 R"({"model":"\u006d","created_at":"t","response":"","done":false})", 0, ""},
        ReadCase{"Surrogate", USUAL(R"(\ud83d\ude00)"), 0, ""},
        ReadCase{"BadEscape", USUAL(R"(\x)"), 0, ""}, ReadCase{"ShortHex", USUAL(R"(\u12)"), 0, ""},
        ReadCase{"ControlByte", USUAL("a\x01"), 0, ""},
        ReadCase{"NotWhole", R"({"model":"m","created_at":"t","response":"Hi","done":fal)", 0, ""},
        ReadCase{"CutInAnEscape", R"({"model":"m","created_at":"t","response":"a\)", 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

#undef USUAL

}  // namespace
