/*
 * Drives one request from its first line to its end as a state machine: next() picks a reader by
 * state_, and the reader runs until it has an event or the bytes give out. Head, chunk and trailer
 * lines pass through read_line and then the grammar functions, whose refusals go through refuse().
 * An unfinished line is not stored, only scanned_, the count of its bytes already searched, so the
 * caller must give that line again from its first byte. After the head, remaining_ counts down the
 * body or the current chunk. Once ended or refused, the parser gives the same answer until
 * reset().
 */
#include "http/detail/request_parser.hpp"

#include <algorithm>
#include <cstring>

#include "http/detail/request_grammar.hpp"

namespace morvek::http::detail {
namespace {

using Kind = ParseEvent::Kind;

ParseEvent more(std::size_t taken) { return {Kind::kMore, taken}; }

}  // namespace

// One line of the bytes given, or why there is none yet.
struct RequestParser::Line {
  enum class State { kWhole, kMore, kBroken, kTooLong } state;
  std::string_view text;  // kWhole: without its CRLF
};

// A line ends in CRLF only (§2.2): a bare CR or LF may end a line for one reader and not another.
// Each byte is searched once, however the line arrives.
RequestParser::Line RequestParser::read_line(std::string_view bytes, std::size_t limit) {
  // One byte past the limit, so that the CR of a line of exactly `limit` bytes is still seen: with
  // a limit of 4096 a CR at index 4096 is accepted, while 4097 bytes without one are too long.
  const std::size_t window = std::min(bytes.size(), limit + 1);
  const char* from = bytes.data() + scanned_;
  const auto* cr = static_cast<const char*>(std::memchr(from, '\r', window - scanned_));
  const std::size_t end = cr != nullptr ? static_cast<std::size_t>(cr - bytes.data()) : window;
  // Only the bytes before the CR are searched, so an LF found here has no CR in front of it.
  if (std::memchr(from, '\n', end - scanned_) != nullptr) return {Line::State::kBroken, {}};
  // When a CR was found this stops at it, not after it: if its LF has yet to arrive, the next call
  // finds the CR again and checks the pair.
  scanned_ = end;
  if (cr == nullptr) return {window > limit ? Line::State::kTooLong : Line::State::kMore, {}};
  if (end + 1 == bytes.size()) return {Line::State::kMore, {}};
  if (bytes[end + 1] != '\n') return {Line::State::kBroken, {}};
  // The next line starts its own count; a stale one would skip its first bytes.
  scanned_ = 0;
  return {Line::State::kWhole, bytes.substr(0, end)};
}

ParseEvent RequestParser::next(std::string_view bytes) {
  switch (state_) {
    case State::kRequestLine:
    case State::kFields:
      return read_head(bytes);
    case State::kBody:
      return read_body(bytes);
    case State::kChunkLine:
    case State::kChunkData:
    case State::kChunkEnd:
    case State::kTrailers:
      return read_chunked(bytes);
    case State::kEnd:
      return {Kind::kEnd};
    case State::kRefused:
      break;
  }
  return refuse(refusal_);
}

void RequestParser::reset() { *this = RequestParser(); }

// The refusal is kept because the state is final: each later next() returns it again without
// looking at the bytes.
ParseEvent RequestParser::refuse(Refusal refusal) {
  state_ = State::kRefused;
  refusal_ = refusal;
  return {.kind = Kind::kRefused, .refusal = refusal};
}

// The head line by line, each taken as soon as it is whole.
ParseEvent RequestParser::read_head(std::string_view bytes) {
  std::size_t taken = 0;
  for (;;) {
    const bool first = state_ == State::kRequestLine;
    const Line line = read_line(bytes.substr(taken), kMaxHeadLine);
    if (line.state == Line::State::kMore) return more(taken);
    if (line.state == Line::State::kBroken) return refuse(Refusal::kBareLineEnd);
    if (line.state == Line::State::kTooLong) {
      return refuse(first ? Refusal::kRequestLineTooLong : Refusal::kFieldLineTooLong);
    }
    // The 2 is the CRLF, which the line's text leaves out.
    taken += line.text.size() + 2;
    ParseEvent event = head_line(line.text);
    // From head_line, kMore means only that the line was accepted, so the loop goes on to the next
    // one; its taken of 0 is not used.
    if (event.kind != Kind::kMore) {
      event.taken = taken;
      return event;
    }
  }
}

ParseEvent RequestParser::head_line(std::string_view line) {
  if (state_ == State::kRequestLine) {
    // A client may send a stray CRLF after a body; a few are ignored (§2.2).
    if (line.empty()) {
      if (++empty_lines_ > kMaxLeadingEmptyLines) return refuse(Refusal::kTooManyEmptyLines);
      return more(0);
    }
    auto request_line = read_request_line(line);
    if (!request_line) return refuse(request_line.error());
    head_.method = request_line->method;
    head_.form = request_line->target.form;
    head_.path = std::move(request_line->target.path);
    head_.raw_query = request_line->target.raw_query;
    target_authority_ = std::move(request_line->target.authority);
    head_.version = request_line->version;
    // Ignored empty lines are not counted, so the head's size starts with the request line.
    head_bytes_ = line.size() + 2;
    state_ = State::kFields;
    return more(0);
  }
  if (line.empty()) return end_of_head();
  head_bytes_ += line.size() + 2;
  if (head_bytes_ > kMaxHead) return refuse(Refusal::kHeadTooLarge);
  if (head_.fields.size() == kMaxFields) return refuse(Refusal::kTooManyFields);
  const auto field = read_field_line(line);
  if (!field) return refuse(field.error());
  head_.fields.emplace_back(field->name, field->value);
  return more(0);
}

// What the fields say of the request as a whole: its host, its body, its connection.
ParseEvent RequestParser::end_of_head() {
  auto authority = read_host(head_.fields, target_authority_, head_.version);
  if (!authority) return refuse(authority.error());
  head_.authority = std::move(*authority);
  const auto framing = read_framing(head_.fields, head_.version);
  if (!framing) return refuse(framing.error());
  head_.framing = framing->framing;
  head_.length = framing->length;
  head_.keep_alive = keeps_alive(head_.fields, head_.version);
  head_.expects_continue = expects_continue(head_.fields, head_.version);
  remaining_ = head_.length;
  // A Content-Length of 0 is framed as kNone, so kBody is entered only with bytes left to read.
  // The kHead event comes first in every case; without a body, the next call returns kEnd and
  // needs no bytes.
  switch (head_.framing) {
    case Framing::kNone:
      state_ = State::kEnd;
      break;
    case Framing::kLength:
      state_ = State::kBody;
      break;
    case Framing::kChunked:
      state_ = State::kChunkLine;
      break;
  }
  return {Kind::kHead};
}

// A body of a known length (§6.2).
ParseEvent RequestParser::read_body(std::string_view bytes) {
  if (bytes.empty()) return more(0);
  // The minimum is taken in 64 bits, so a large length is not cut short before the comparison.
  // With 10 bytes remaining, a call with 4 leaves 6; a call with 8 then takes 6 and leaves 2 for
  // the next request.
  const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
  remaining_ -= n;
  if (remaining_ == 0) state_ = State::kEnd;
  return {.kind = Kind::kBody, .taken = n, .body = bytes.substr(0, n)};
}

// chunked-body = *chunk last-chunk trailer-section CRLF (§7.1).
ParseEvent RequestParser::read_chunked(std::string_view bytes) {
  std::size_t taken = 0;
  for (;;) {
    const std::string_view rest = bytes.substr(taken);
    if (state_ == State::kChunkData) {
      if (rest.empty()) return more(taken);
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
      remaining_ -= n;
      if (remaining_ == 0) state_ = State::kChunkEnd;
      // The piece may follow lines taken in the same call: for "5\r\nhello", taken is 8 and the
      // body is the last 5 of those bytes.
      return {.kind = Kind::kBody, .taken = taken + n, .body = rest.substr(0, n)};
    }
    if (state_ == State::kChunkEnd) {
      if (rest.size() < 2) {
        // A lone CR may still be followed by its LF, so it is left untaken; any other byte is
        // refused without waiting for a second.
        if (!rest.empty() && rest[0] != '\r') return refuse(Refusal::kChunkDataNotEnded);
        return more(taken);
      }
      if (!rest.starts_with("\r\n")) return refuse(Refusal::kChunkDataNotEnded);
      taken += 2;
      state_ = State::kChunkLine;
      continue;
    }
    const Line line = read_line(rest, kMaxChunkLine);
    if (line.state == Line::State::kMore) return more(taken);
    if (line.state == Line::State::kBroken) return refuse(Refusal::kBareLineEnd);
    const bool trailer = state_ == State::kTrailers;
    if (line.state == Line::State::kTooLong) {
      return refuse(trailer ? Refusal::kTrailerLineTooLong : Refusal::kChunkLineTooLong);
    }
    taken += line.text.size() + 2;
    ParseEvent event = trailer ? trailer_line(line.text) : chunk_line(line.text);
    if (event.kind != Kind::kMore) {
      event.taken = taken;
      return event;
    }
  }
}

// chunk = chunk-size [ chunk-ext ] CRLF chunk-data CRLF; last-chunk = 1*"0" [ chunk-ext ] CRLF.
ParseEvent RequestParser::chunk_line(std::string_view line) {
  const auto size = read_chunk_line(line);
  if (!size) return refuse(size.error());
  remaining_ = *size;
  // Data is expected only for a size above zero, so kChunkData always has something to count down.
  // "1a" gives 26 bytes of data, "0" goes straight to the trailers.
  state_ = *size == 0 ? State::kTrailers : State::kChunkData;
  return more(0);
}

// trailer-section = *( field-line CRLF ), read and dropped: no trailer field is used (§7.1.2).
ParseEvent RequestParser::trailer_line(std::string_view line) {
  if (line.empty()) {
    state_ = State::kEnd;
    return {Kind::kEnd};
  }
  // Dropped trailers leave no list to measure, hence the counter; the 101st is refused, as with
  // head fields.
  if (++trailers_ > kMaxFields) return refuse(Refusal::kTooManyTrailers);
  const auto field = read_field_line(line);
  if (!field) return refuse(field.error());
  return more(0);
}

}  // namespace morvek::http::detail
