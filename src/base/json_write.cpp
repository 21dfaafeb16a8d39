/*
 * Writes text as the inside of a JSON string onto the end of the caller's string. One loop walks
 * the text: ASCII bytes go through append_ascii, longer sequences are measured by
 * utf8_sequence_length and copied whole, escaped or replaced. The quoted form runs that same loop
 * over the whole text.
 */
#include "base/json_write.hpp"

#include "base/utf8.hpp"

namespace morvek::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void append_u00(std::string& out, unsigned char c) {
  out += "\\u00";
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void append_ascii(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    // Escaped so the text stays inert when embedded in HTML.
    case '<':
    case '>':
    case '&':
      append_u00(out, c);
      break;
    default:
      if (c < 0x20) {
        append_u00(out, c);
      } else {
        out += static_cast<char>(c);
      }
  }
}

}  // namespace

std::size_t append_json_escaped(std::string& out, std::string_view text, std::size_t from,
                                std::size_t until) {
  std::size_t i = from;
  // The bound counts what out held before the call too. It is tested between characters, so out
  // can end past it: one byte short of it, '<' still adds six.
  while (i < text.size() && out.size() < until) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 end a line in JavaScript source.
      if (length == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
        out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
      continue;
    }
    append_ascii(out, c);
    ++i;
  }
  return i;
}

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  append_json_escaped(out, text, 0, std::string::npos);
  out += '"';
}

}  // namespace morvek::base
