#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/authority.hpp"
#include "http/detail/refusal.hpp"
#include "http/request.hpp"

namespace morvek::http::detail {

// The one reader of the request grammar (RFC 9112): it turns a connection's bytes into events
// and does no I/O. Strict: a request that one reader could frame otherwise than another is
// refused, so that no request can hide in another's body behind a proxy.

// Limits of a request's head; past one the head is refused: 414 for the request line, 431 for
// the fields, never a silent close.
inline constexpr std::size_t kMaxHead = 1u << 20;        // the whole head
inline constexpr std::size_t kMaxHeadLine = 64 * 1024;   // one line of it, CRLF left out
inline constexpr std::size_t kMaxFields = 100;           // field lines of a head or trailer
inline constexpr std::size_t kMaxChunkLine = 4 * 1024;   // a chunk line or a trailer line
inline constexpr std::size_t kMaxLeadingEmptyLines = 4;  // ignored before a request line

// How a request's body is delimited (RFC 9112 §6.3).
enum class Framing { kNone, kLength, kChunked };

// The form of a request target (RFC 9112 §3.2).
enum class TargetForm { kOrigin, kAbsolute, kAsterisk };

// A request's head as read, its target decoded.
struct RequestHead {
  std::string method;
  TargetForm form = TargetForm::kOrigin;
  std::string path;       // percent-decoded; "*" for the asterisk form
  std::string raw_query;  // after '?', undecoded
  int version = 11;       // 10 or 11; a later HTTP/1 minor version is read as 11
  HeaderList fields;
  Authority authority;  // the request is for; empty when an HTTP/1.0 request names none
  Framing framing = Framing::kNone;
  std::uint64_t length = 0;  // of the body, when framed by Content-Length
  bool keep_alive = true;
  bool expects_continue = false;  // the client waits for 100 Continue before its body
};

// What the parser found in the bytes it was given.
struct ParseEvent {
  enum class Kind {
    kMore,     // nothing more to read until more bytes arrive
    kHead,     // a whole head: RequestParser::head()
    kBody,     // a piece of the body: `body`
    kEnd,      // the end of the request, body and trailers included
    kRefused,  // the request is refused for `refusal`; nothing more is read
  };
  Kind kind = Kind::kMore;
  std::size_t taken = 0;  // how many of the given bytes the parser is done with
  std::string_view body;  // kBody: the piece, the first bytes of those given
  Refusal refusal{};      // kRefused
};

// Reads one request after another from a connection's bytes.
class RequestParser {
 public:
  // The next event of the bytes not yet taken; the caller drops the first `taken` of them and
  // gives the rest, with whatever arrived since, to the next call.
  [[nodiscard]] ParseEvent next(std::string_view bytes);
  // The head of the request being read, once kHead was returned.
  [[nodiscard]] RequestHead& head() { return head_; }
  [[nodiscard]] const RequestHead& head() const { return head_; }
  // After kEnd: ready for the next request of the connection.
  void reset();

 private:
  enum class State {
    kRequestLine,
    kFields,
    kBody,
    kChunkLine,
    kChunkData,
    kChunkEnd,
    kTrailers,
    kEnd,
    kRefused
  };
  struct Line;

  Line read_line(std::string_view bytes, std::size_t limit);
  ParseEvent read_head(std::string_view bytes);
  ParseEvent read_body(std::string_view bytes);
  ParseEvent read_chunked(std::string_view bytes);
  ParseEvent head_line(std::string_view line);
  ParseEvent end_of_head();
  ParseEvent chunk_line(std::string_view line);
  ParseEvent trailer_line(std::string_view line);
  ParseEvent refuse(Refusal refusal);

  State state_ = State::kRequestLine;
  RequestHead head_;
  std::size_t scanned_ = 0;      // bytes of the current line already searched for its end
  std::size_t head_bytes_ = 0;   // of the head so far
  std::size_t empty_lines_ = 0;  // before the request line
  std::size_t trailers_ = 0;
  std::uint64_t remaining_ = 0;                // of the body or the current chunk
  std::optional<Authority> target_authority_;  // named by an absolute target
  Refusal refusal_{};                          // once refused
};

}  // namespace morvek::http::detail
