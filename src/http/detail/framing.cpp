#include "http/detail/framing.hpp"

#include <algorithm>
#include <cstring>

#include "base/ascii.hpp"

namespace morvek::http::detail {
namespace {

namespace bhttp = boost::beast::http;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// tchar (RFC 9110 §5.6.2).
bool is_token_char(char c) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         kMarks.find(c) != std::string_view::npos;
}

// qdtext and the second byte of a quoted-pair (RFC 9110 §5.6.4), obs-text included.
bool is_quoted_text(char c, bool escaped) {
  const auto u = static_cast<unsigned char>(c);
  if (u == '\t' || u == ' ' || u >= 0x80) return true;
  if (escaped) return u >= 0x21 && u <= 0x7e;
  return u == 0x21 || (u >= 0x23 && u <= 0x5b) || (u >= 0x5d && u <= 0x7e);
}

void skip_blanks(std::string_view s, std::size_t& i) {
  while (i < s.size() && is_blank(s[i])) ++i;
}

bool skip_token(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && is_token_char(s[i])) ++i;
  return i > start;
}

bool skip_quoted_string(std::string_view s, std::size_t& i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '"') {
      ++i;
      return true;
    }
    const bool escaped = s[i] == '\\';
    if (escaped && ++i == s.size()) return false;
    if (!is_quoted_text(s[i], escaped)) return false;
  }
  return false;
}

// Whether the Transfer-Encoding values name the one coding this server reads, chunked, once.
bool only_chunked(const bhttp::request_parser<bhttp::buffer_body>::value_type& head) {
  std::size_t codings = 0;
  bool chunked = false;
  for (const auto& field : head) {
    if (field.name() != bhttp::field::transfer_encoding) continue;
    std::string_view list = field.value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      const auto coding = base::trim_blanks(list.substr(0, comma));
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      if (coding.empty()) continue;  // a list may hold empty elements
      ++codings;
      chunked = base::iequals(coding, "chunked");
    }
  }
  return codings == 1 && chunked;
}

}  // namespace

HeadScanner::State HeadScanner::scan(std::string_view bytes) {
  while (next_ < bytes.size()) {
    const std::size_t i = next_;
    if (i - start_ >= limit_) return State::kTooLarge;
    // A field line that starts with a blank folds onto the line above (obs-fold) or, first,
    // sits between the request line and the fields: either can be read two ways (§5.2, §2.2).
    if (i == line_start_ && !in_request_line_ && is_blank(bytes[i])) return State::kMalformed;
    // Lines end in CRLF only: a bare CR or LF may end a line for one reader and not another.
    // The line is searched a word at a time, up to the limit.
    const std::size_t window = std::min(bytes.size(), start_ + limit_) - i;
    const auto* cr = static_cast<const char*>(std::memchr(bytes.data() + i, '\r', window));
    const std::size_t line =
        cr != nullptr ? static_cast<std::size_t>(cr - bytes.data()) : i + window;
    if (std::memchr(bytes.data() + i, '\n', line - i) != nullptr) return State::kMalformed;
    next_ = line;
    if (cr == nullptr) continue;
    if (line + 1 == bytes.size()) return State::kMore;
    if (bytes[line + 1] != '\n') return State::kMalformed;
    const bool empty_line = line == line_start_;
    next_ = line_start_ = line + 2;
    if (!empty_line) {
      in_request_line_ = false;
    } else if (!in_request_line_) {
      end_ = next_;
      return State::kWhole;
    } else {
      // Clients may send a stray CRLF after a body; a few are ignored (§2.2).
      if (++leading_ > kMaxLeadingEmptyLines) return State::kMalformed;
      start_ = next_;
    }
  }
  return State::kMore;
}

bool head_is_strict(const RequestParser& parser) {
  const auto& head = parser.get();
  for (const char c : head.target()) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7e) return false;
  }
  if (head.find(bhttp::field::transfer_encoding) == head.end()) return true;
  return head.version() >= 11 && head.find(bhttp::field::content_length) == head.end() &&
         only_chunked(head);
}

bool chunk_line_parses(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_hex_digit(line[i])) ++i;
  if (i == 0) return false;
  for (;;) {
    skip_blanks(line, i);
    if (i == line.size()) return !is_blank(line.back());
    if (line[i] != ';') return false;
    ++i;
    skip_blanks(line, i);
    if (!skip_token(line, i)) return false;
    skip_blanks(line, i);
    if (i == line.size() || line[i] != '=') continue;
    ++i;
    skip_blanks(line, i);
    if (i == line.size()) return false;
    if (!(line[i] == '"' ? skip_quoted_string(line, i) : skip_token(line, i))) return false;
  }
}

bool stuck_on_chunk_line(const RequestParser& parser, std::string_view pending) {
  if (!parser.is_header_done() || !parser.chunked() || parser.is_done()) return false;
  if (pending.starts_with("\r\n")) pending.remove_prefix(2);  // the end of the chunk before
  const auto end = pending.find("\r\n");
  return end != std::string_view::npos && !chunk_line_parses(pending.substr(0, end));
}

}  // namespace morvek::http::detail
