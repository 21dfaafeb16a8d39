#include "base/ascii.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using morvek::base::ascii_lower;
using morvek::base::iequals;
using morvek::base::is_token_char;
using morvek::base::istarts_with;
using morvek::base::trim_blanks;

// Only ASCII letters fold: header names and media types are ASCII, and a byte
// of a UTF-8 sequence must never be changed or matched by accident.
TEST(AsciiTest, FoldsAsciiLettersOnly) {
  EXPECT_EQ(ascii_lower("Content-TYPE: Ä\xC3\x84 Z@[`"), "content-type: Ä\xC3\x84 z@[`");
  EXPECT_TRUE(iequals("HOST", "host"));
  EXPECT_FALSE(iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä stay apart
  EXPECT_FALSE(iequals("@", "`"));                // one bit apart, but not letters
  EXPECT_FALSE(iequals("host", "hosts"));
  EXPECT_TRUE(istarts_with("HTTP://x", "http://"));
  EXPECT_FALSE(istarts_with("http:", "http://"));
}

// Every byte value, bytes past ASCII included, against the tchar set of HTTP.
TEST(AsciiTest, TokenCharsAreExactlyTchar) {
  std::string tokens;
  for (int b = 0; b < 256; ++b) {
    if (is_token_char(static_cast<char>(b))) tokens.push_back(static_cast<char>(b));
  }
  EXPECT_EQ(tokens,
            "!#$%&'*+-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ^_`abcdefghijklmnopqrstuvwxyz|~");
}

TEST(AsciiTest, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(trim_blanks(" \t text \t "), "text");
  EXPECT_EQ(trim_blanks("\r\ntext\n"), "\r\ntext\n");
  EXPECT_EQ(trim_blanks(" \t "), "");
}

}  // namespace
