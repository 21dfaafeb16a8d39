#include "base/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using morvek::base::replace_invalid_utf8;

TEST(ReplaceInvalidUtf8Test, ReplacesOnlyBadBytes) {
  EXPECT_EQ(replace_invalid_utf8("Привет"), "Привет");
  EXPECT_EQ(replace_invalid_utf8("a\xff\xe2\x82z"), "a\ufffd\ufffd\ufffdz");
}

}  // namespace
