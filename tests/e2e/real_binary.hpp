#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/child_process.hpp"

namespace morvek::testing {

inline constexpr unsigned short kMorvekPort = 4568;

// The build's binary, or another one (a release file) named by MORVEK_BINARY.
[[nodiscard]] std::string morvek_binary();

[[nodiscard]] std::string read_file(const std::string& path);

// Writes an xdg-open into the folder that chatters on both outputs, as browsers do, and
// records its arguments, one per line, in the file "opened" beside it.
void write_stub_opener(const TempDir& dir);

// A test of the real binary on its fixed port: skipped where the port is taken and this
// process has no network of its own (there the port is shared with the whole machine).
class RealBinaryTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace morvek::testing
