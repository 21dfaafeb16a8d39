#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace morvek::base {

// The byte with an ASCII capital letter made small; every other byte as it is.
[[nodiscard]] constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// The text with ASCII capital letters made small; every other byte as it is.
[[nodiscard]] std::string ascii_lower(std::string_view text);
// Whether the texts are equal with ASCII letters compared without case.
[[nodiscard]] constexpr bool iequals(std::string_view a, std::string_view b) {
  // In the header: the server compares every field name of every request this way.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}
// Whether the text starts with the prefix, ASCII letters compared without case.
[[nodiscard]] bool istarts_with(std::string_view text, std::string_view prefix);
// Whether the text ends with the suffix, ASCII letters compared without case.
[[nodiscard]] bool iends_with(std::string_view text, std::string_view suffix);

// A byte class as a table of the 256 byte values: true for ASCII letters and digits and for
// the marks given. One lookup a byte, for the readers that test every byte of a request's head.
[[nodiscard]] constexpr std::array<bool, 256> alnum_and(std::string_view marks) {
  std::array<bool, 256> table{};
  for (char c = '0'; c <= '9'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'a'; c <= 'z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (char c = 'A'; c <= 'Z'; ++c) table[static_cast<unsigned char>(c)] = true;
  for (const char c : marks) table[static_cast<unsigned char>(c)] = true;
  return table;
}

namespace detail {
inline constexpr std::array<bool, 256> kTokenChars = alnum_and("!#$%&'*+-.^_`|~");
}  // namespace detail

// Whether the byte is a tchar, a character of a token (RFC 9110 §5.6.2): a letter, a digit or
// one of !#$%&'*+-.^_`|~.
[[nodiscard]] constexpr bool is_token_char(char c) {
  return detail::kTokenChars[static_cast<unsigned char>(c)];
}
// Whether the text is a URI scheme (RFC 3986 §3.1): a letter, then letters, digits, '+', '-'
// or '.'.
[[nodiscard]] bool is_uri_scheme(std::string_view text);
// The value of a hexadecimal digit, or -1 for any other byte.
[[nodiscard]] int hex_value(char c);
// The text without leading and trailing spaces and horizontal tabs.
[[nodiscard]] std::string_view trim_blanks(std::string_view text);

}  // namespace morvek::base
