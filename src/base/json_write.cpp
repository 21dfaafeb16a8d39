/*
 * Builds JSON by appending to a string. append_json_string walks the text, copying valid UTF-8
 * sequences whole, and JsonObjectWriter uses it for keys and string values alike. The writer keeps
 * one buffer that starts as the opening brace, so members are added first and finish_line comes
 * once, last.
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

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t length = utf8_sequence_length(text.substr(i));
      if (length == 0) {
        out += "\\ufffd";
        // Only the bad byte is passed over, so a valid sequence right after it is still kept.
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
    ++i;
  }
  out += '"';
}

void JsonObjectWriter::begin_member(std::string_view key) {
  // A size above 1 means a member already follows the brace, so a comma is due.
  if (out_.size() > 1) out_ += ',';
  append_json_string(out_, key);
  out_ += ':';
}

JsonObjectWriter& JsonObjectWriter::add_string(std::string_view key, std::string_view value) {
  begin_member(key);
  append_json_string(out_, value);
  return *this;
}

JsonObjectWriter& JsonObjectWriter::add_bool(std::string_view key, bool value) {
  begin_member(key);
  out_ += value ? "true" : "false";
  return *this;
}

std::string JsonObjectWriter::finish_line() {
  out_ += "}\n";
  // Moves the buffer out, so the writer is spent afterwards.
  return std::move(out_);
}

}  // namespace morvek::base
