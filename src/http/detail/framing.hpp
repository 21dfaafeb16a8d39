#pragma once

#include <cstddef>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

namespace morvek::http::detail {

// The checks that make a request's framing strict where the parser is lenient: a request
// that could be framed more than one way (by a proxy in front, say) is refused, so no
// request can hide in another's body.

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// Empty lines ignored before a request line; more is not a request.
inline constexpr std::size_t kMaxLeadingEmptyLines = 4;

// Finds where a request head ends as its bytes arrive, checking each byte once.
class HeadScanner {
 public:
  enum class State { kMore, kWhole, kMalformed, kTooLarge };

  explicit HeadScanner(std::size_t limit) : limit_(limit) {}

  // Scans the bytes received so far (the same bytes each time, more of them); kWhole once
  // they hold a head, which then is head().
  [[nodiscard]] State scan(std::string_view bytes);
  // The head without the empty lines before it, up to and with its blank line.
  [[nodiscard]] std::string_view head(std::string_view bytes) const {
    return bytes.substr(start_, end_ - start_);
  }
  // How many of the bytes the head took, the empty lines before it included.
  [[nodiscard]] std::size_t consumed() const { return end_; }

 private:
  std::size_t limit_;
  std::size_t next_ = 0;   // the first byte not yet checked
  std::size_t start_ = 0;  // where the request line starts
  std::size_t end_ = 0;    // one past the blank line, once found
  std::size_t line_start_ = 0;
  std::size_t leading_ = 0;  // empty lines seen before the request line
  bool in_request_line_ = true;
};

// Whether a parsed head frames its request one way only. Refuses what the parser lets
// through: a transfer coding not ending in chunked (RFC 9112 §6.3), one beside a
// Content-Length or in an HTTP/1.0 request (§6.1), and a target byte outside %x21-7E (§3.2).
[[nodiscard]] bool head_is_strict(const RequestParser& parser);

// Whether a chunk line (without its CRLF) parses: chunk-size [ chunk-ext ] (RFC 9112 §7.1.1).
[[nodiscard]] bool chunk_line_parses(std::string_view line);

// Whether the parser, waiting for more of a chunked body, is held on a chunk line that has
// already ended: one the parser will never take (an unclosed quoted string, say). `pending`
// is what it left unread.
[[nodiscard]] bool stuck_on_chunk_line(const RequestParser& parser, std::string_view pending);

}  // namespace morvek::http::detail
