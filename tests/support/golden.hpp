#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace morvek::testing {

// The bytes of a file of the source tree, by its path from the tree's root.
[[nodiscard]] std::string read_source_file(std::string_view path);

// Whether got is byte for byte want. On a difference it names the first differing piece (a
// line, or markup up to a tag's end) with the pieces around it.
[[nodiscard]] ::testing::AssertionResult same_text(std::string_view want, std::string_view got);

// Whether text is byte for byte the file at path (from the source tree's root), such as a
// golden answer under tests/golden. On a difference, as same_text, and it writes the whole text
// to golden-actual/ in the tests' build folder (build/tests/golden-actual/ for the release
// preset) for a full diff, and says where.
[[nodiscard]] ::testing::AssertionResult matches_file(std::string_view path, std::string_view text);

// Every occurrence of from in text replaced by to.
[[nodiscard]] std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace morvek::testing
