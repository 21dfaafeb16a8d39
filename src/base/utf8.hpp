#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvek::base {

// Length of the valid UTF-8 sequence at the start of text; 0 when its first
// byte starts none (text must not be empty).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text);

// Whether the whole text is valid UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with each byte that starts no valid UTF-8 sequence replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view text);

}  // namespace morvek::base
