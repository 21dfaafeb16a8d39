/*
 * Looks up headers and query fields of a request and converts percent-encoded text. Header lookups
 * go through find_header, which ignores case and returns the first match.
 */
#include "http/request.hpp"

#include "base/ascii.hpp"

namespace morvek::http {

const std::string* find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (base::iequals(key, name)) return &value;
  }
  return nullptr;
}

std::string_view Request::header(std::string_view name) const {
  const std::string* value = find_header(headers, name);
  // An absent header and an empty one look alike here; has_header tells them apart.
  return value ? std::string_view(*value) : std::string_view();
}

bool Request::has_header(std::string_view name) const {
  return find_header(headers, name) != nullptr;
}

std::string Request::query_value(std::string_view name) const {
  // Copied because first returns a view into the temporary form, which dies with this statement.
  return std::string(parse_urlencoded(raw_query).first(name));
}

std::string media_type(std::string_view content_type) {
  return base::ascii_lower(base::trim_blanks(content_type.substr(0, content_type.find(';'))));
}

// Needs room for text.size() bytes at out. Writing never overtakes reading, so out may lie in
// text's own buffer, at or before its start. On failure the bytes decoded so far stay written.
std::optional<std::size_t> percent_decode_to(std::string_view text, char* out, bool plus_is_space) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A final "%4" is refused, while "%41" gives 4 * 16 + 1 = 65, an 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = base::hex_value(text[i + 1]);
      const int lo = base::hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out[n++] = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out[n++] = c == '+' && plus_is_space ? ' ' : c;
    }
  }
  return n;
}

bool percent_decode(std::string_view text, std::string& out, bool plus_is_space) {
  out.resize(text.size());
  const auto length = percent_decode_to(text, out.data(), plus_is_space);
  out.resize(length.value_or(0));
  return length.has_value();
}

std::string percent_encode(std::string_view text, bool (*stays)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned keeps c >> 4 within 0 to 15 as an index: '/' is 0x2F and becomes "%2F".
  for (const unsigned char c : text) {
    if (stays(c)) {
      out += static_cast<char>(c);
    } else {
      out += {'%', kHex[c >> 4], kHex[c & 0xf]};
    }
  }
  return out;
}

}  // namespace morvek::http
