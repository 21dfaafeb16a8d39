#include "support/golden.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// A golden file that a text does not match: missing, or holding other bytes.
struct KeepCase {
  std::string name, golden;
  friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
};

// Runs in an empty working directory of its own, as a run from the source tree's root would, so a
// text left relative to it shows there.
class GoldenKeepTest : public testing::TestWithParam<KeepCase> {
 protected:
  void SetUp() override {
    fs::create_directories(cwd_);
    fs::current_path(cwd_);
  }
  void TearDown() override {
    fs::current_path(before_);
    fs::remove_all(cwd_);
  }

  const fs::path before_ = fs::current_path();
  const fs::path cwd_ =
      fs::temp_directory_path() / ("morvek-golden-" + std::to_string(std::random_device{}()));
};

TEST_P(GoldenKeepTest, LeavesTheTextOutsideTheWorkingDirectoryWhereItSays) {
  const std::string text = "not the golden text\n";
  const auto result = morvek::testing::matches_file(GetParam().golden, text);
  ASSERT_FALSE(result);

  const std::string message = result.message();
  const std::string lead = "the whole text is in ";
  const auto at = message.find(lead);
  ASSERT_NE(at, std::string::npos) << message;
  std::string named = message.substr(at + lead.size());
  if (!named.empty() && named.back() == ')') named.pop_back();
  const fs::path written(named);

  EXPECT_TRUE(written.is_absolute()) << written;
  EXPECT_TRUE(fs::is_empty(cwd_)) << "something was written in the working directory";
  std::ifstream in(written, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text) << written;
  in.close();
  fs::remove(written);
}

const KeepCase kKeepCases[] = {
    {"MissingGolden", "tests/golden/no_such_answer.html"},
    {"DifferentText", "tests/golden/.gitattributes"},
};

INSTANTIATE_TEST_SUITE_P(Table, GoldenKeepTest, testing::ValuesIn(kKeepCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
