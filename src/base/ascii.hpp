#pragma once

#include <string>
#include <string_view>

namespace morvek::base {

// The byte with an ASCII capital letter made small; every other byte as it is.
[[nodiscard]] char ascii_lower(char c);
// The text with ASCII capital letters made small; every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Whether the texts are equal with ASCII letters compared without case.
[[nodiscard]] bool iequals(std::string_view a, std::string_view b);
// Whether the text starts with the prefix, ASCII letters compared without case.
[[nodiscard]] bool istarts_with(std::string_view text, std::string_view prefix);
// Whether the text ends with the suffix, ASCII letters compared without case.
[[nodiscard]] bool iends_with(std::string_view text, std::string_view suffix);
// Whether the byte is a tchar, a character of a token (RFC 9110 §5.6.2): a letter, a digit or
// one of !#$%&'*+-.^_`|~.
[[nodiscard]] bool is_token_char(char c);
// The value of a hexadecimal digit, or -1 for any other byte.
[[nodiscard]] int hex_value(char c);
// The text without leading and trailing spaces and horizontal tabs.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

}  // namespace morvek::base
