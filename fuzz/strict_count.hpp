#pragma once

// How many requests a strict reading of a connection's bytes holds, written apart from the
// server's own parser: a bound that neither the parser nor the exchange may pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/ascii.hpp"

namespace morvek::fuzz {

// The value of a header line, if the line names the field.
inline std::optional<std::string_view> field_value(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || !morvek::base::iequals(line.substr(0, colon), name)) {
    return std::nullopt;
  }
  return morvek::base::trim_blanks(line.substr(colon + 1));
}

// Whether a Transfer-Encoding value names chunked and nothing else; empty elements of the list
// are no codings (RFC 9110 §5.6.1.2).
inline bool is_chunked_alone(std::string_view list) {
  bool chunked = false;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const std::string_view coding = morvek::base::trim_blanks(list.substr(0, comma));
    if (!coding.empty()) {
      if (chunked || !morvek::base::iequals(coding, "chunked")) return false;
      chunked = true;
    }
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return chunked;
}

// Where a chunked body that starts at pos ends; none when it does not end in the bytes.
inline std::optional<std::size_t> chunked_end(std::string_view bytes, std::size_t pos) {
  for (;;) {
    const auto line_end = bytes.find("\r\n", pos);
    if (line_end == std::string_view::npos) return std::nullopt;
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; pos + digits < line_end; ++digits) {
      const char c = bytes[pos + digits];
      const int v = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
      if (v < 0) break;
      if (size > (std::uint64_t{1} << 40)) return std::nullopt;
      size = size * 16 + static_cast<std::uint64_t>(v);
    }
    if (digits == 0) return std::nullopt;
    pos = line_end + 2;
    if (size == 0) {
      if (bytes.substr(pos).starts_with("\r\n")) return pos + 2;
      const auto end = bytes.find("\r\n\r\n", pos);
      return end == std::string_view::npos ? std::nullopt : std::optional(end + 4);
    }
    if (size > bytes.size()) return std::nullopt;
    pos += static_cast<std::size_t>(size) + 2;
  }
}

// How many requests a strict reading of the bytes holds: each head counts, its body is
// skipped as Content-Length or chunked frames it, and a head whose framing is not one of
// those two ends the reading (it is refused, and the connection with it). Bytes after the
// last whole request that are not a whole head count once: they may earn a refusal.
inline std::size_t strict_request_count(std::string_view bytes) {
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    for (int i = 0; i < 4 && bytes.substr(pos).starts_with("\r\n"); ++i) pos += 2;
    const auto end = bytes.find("\r\n\r\n", pos);
    if (end == std::string_view::npos) return count + (pos < bytes.size() ? 1 : 0);
    ++count;
    const std::string_view head = bytes.substr(pos, end + 2 - pos);
    std::optional<std::uint64_t> length;
    bool chunked = false;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
      const auto eol = head.find("\r\n", at);
      const std::string_view line = head.substr(at, eol - at);
      at = eol + 2;
      if (line.starts_with(" ") || line.starts_with("\t")) return count;
      if (const auto te = field_value(line, "Transfer-Encoding")) {
        if (chunked || !is_chunked_alone(*te)) return count;
        chunked = true;
      }
      if (const auto cl = field_value(line, "Content-Length")) {
        std::uint64_t v = 0;
        for (const char c : *cl) {
          if (c < '0' || c > '9' || v > (std::uint64_t{1} << 40)) return count;
          v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (cl->empty() || (length && *length != v)) return count;
        length = v;
      }
    }
    if (chunked && length) return count;
    pos = end + 4;
    if (chunked) {
      const auto body_end = chunked_end(bytes, pos);
      if (!body_end) return count;
      pos = *body_end;
    } else if (length) {
      if (*length > bytes.size() - pos) return count;
      pos += static_cast<std::size_t>(*length);
    }
  }
}

}  // namespace morvek::fuzz
