#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/json_write.hpp"
#include "llm/stream.hpp"

namespace {

using morvek::llm::GenerateRequestBody;

// The whole body as a request carries it, the prompt escaped in one call.
std::string whole(std::string_view model, std::string_view prompt) {
  std::string want = "{\"model\":";
  morvek::base::append_json_string(want, model);
  want += ",\"prompt\":";
  morvek::base::append_json_string(want, prompt);
  return want + ",\"stream\":true}\n";
}

// What the body gives when read `step` bytes at a time.
std::string read_all(GenerateRequestBody& body, std::size_t step) {
  std::string out;
  std::vector<char> buffer(step);
  while (const std::size_t n = body.read(buffer)) out.append(buffer.data(), n);
  return out;
}

// Around 64 KiB, where the prompt's first escaped piece ends: characters of every length,
// bytes that start none, and control bytes that grow sixfold.
std::string long_prompt() {
  std::string prompt;
  while (prompt.size() < 200'000) prompt += "a\x01\"Ж€😀\xff\xe2\x82<\u2028";
  return prompt;
}

struct Case {
  std::string_view name;
  std::string prompt;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};
class GenerateRequestBodyTest : public testing::TestWithParam<Case> {};

TEST_P(GenerateRequestBodyTest, ReadsInAnyStepAsTheWholeObjectAndAgainAfterRestart) {
  const std::string want = whole("m<1>", GetParam().prompt);
  GenerateRequestBody body("m<1>", GetParam().prompt, true);
  EXPECT_EQ(body.size(), want.size());
  for (const std::size_t step : {1u, 7u, 4096u, 1u << 20}) {
    body.restart();
    EXPECT_EQ(read_all(body, step), want) << "read " << step << " bytes at a time";
  }
  EXPECT_EQ(morvek::llm::encode_generate_request({"m<1>", GetParam().prompt, true}), want);
}

INSTANTIATE_TEST_SUITE_P(Table, GenerateRequestBodyTest,
                         testing::Values(Case{"Empty", ""}, Case{"Plain", "why is the sky blue?"},
                                         Case{"ControlBytes", std::string(70'000, '\x01')},
                                         Case{"EveryKindAcrossPieces", long_prompt()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
