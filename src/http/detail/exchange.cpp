#include "http/detail/exchange.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "http/detail/answer.hpp"
#include "http/detail/handler_run.hpp"

namespace morvek::http::detail {
namespace {

using Kind = ParseEvent::Kind;

// The buffer a connection first reads into; it grows for a long line of a head, and an idle
// connection gives back more than this.
constexpr std::size_t kFirstBuffer = 512;
constexpr std::size_t kIdleBuffer = 4 * 1024;
// Room for the longest line of a head and its CRLF, so that the parser, not the buffer, finds
// a line too long.
constexpr std::size_t kHeadBuffer = kMaxHeadLine + 2;
// A pulled body is made in pieces of about this size: large enough that a piece costs few
// system calls, small enough that a slow reader holds little.
constexpr std::size_t kPulledPiece = 64 * 1024;

// "1a2b\r\n": the size line of a chunk.
void append_chunk_size(std::string& out, std::size_t size) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), size, 16).ptr;
  out.append(digits.data(), end).append("\r\n");
}

// Empties a request for the connection's next one, keeping the storage of its fields.
void clear_request(Request& request) {
  HeaderList headers = std::move(request.headers);
  headers.clear();
  request = Request{};
  request.headers = std::move(headers);
}

}  // namespace

Step Exchange::start() { return next_request(); }

Step Exchange::read(std::size_t n) {
  if (n == 0 || (phase_ != Phase::kHead && phase_ != Phase::kBody)) return close();
  end_ += n;
  return phase_ == Phase::kHead ? read_head() : read_body();
}

Step Exchange::granted(BodyBudget::Reservation reservation) {
  reservation_ = std::move(reservation);
  if (!continue_owed_) return start_body();
  phase_ = Phase::kContinue;
  ResponseWriter interim;
  interim.set_status(100);
  head_.clear();
  append_answer_head(head_, interim, 11, true, {});
  deadline_ = clock_.now() + limits_.send;
  return Send{head_, {}, true};
}

void Exchange::progressed() {
  if (phase_ == Phase::kSending || phase_ == Phase::kContinue) {
    deadline_ = clock_.now() + limits_.send;
  }
}

Step Exchange::sent() {
  if (phase_ == Phase::kContinue) return start_body();
  if (pull_) return send_pulled();
  if (close_after_) return close();
  return next_request();
}

Step Exchange::done(std::optional<ResponseWriter> answer) {
  client_gone_.reset();
  return this->answer(std::move(answer));
}

Step Exchange::no_worker() {
  client_gone_.reset();
  return refuse(Refusal::kNoWorker);
}

void Exchange::client_gone() {
  if (client_gone_) client_gone_->cancel();
}

bool Exchange::expired() {
  if (deadline_ == Instant::max() || clock_.now() < deadline_) return false;
  phase_ = Phase::kClosed;
  deadline_ = Instant::max();
  return true;
}

std::string_view Exchange::pending() const {
  return std::string_view(in_.get() + begin_, end_ - begin_);
}

// Moves the pending bytes to the front of a buffer of at least `size` bytes.
void Exchange::make_buffer(std::size_t size) {
  if (capacity_ < size) {
    auto bigger = std::make_unique<char[]>(size);
    if (end_ > begin_) std::memcpy(bigger.get(), in_.get() + begin_, end_ - begin_);
    in_ = std::move(bigger);
    capacity_ = size;
  } else if (begin_ > 0) {
    std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
  }
  end_ -= begin_;
  begin_ = 0;
}

// The space after the pending bytes: moved to the front when full, grown when it has to be.
// The parser refuses a line before it outgrows the largest buffer.
Step Exchange::read_into() {
  if (end_ == capacity_) {
    const std::size_t most = phase_ == Phase::kBody ? plan_.buffer : kHeadBuffer;
    make_buffer(std::min(std::max(capacity_ * 2, kFirstBuffer), std::max(most, capacity_)));
  }
  if (phase_ == Phase::kBody) deadline_ = clock_.now() + limits_.body;
  return ReadInto{std::span<char>(in_.get() + end_, capacity_ - end_)};
}

Step Exchange::next_request() {
  phase_ = Phase::kHead;
  parser_.reset();
  clear_request(request_);
  answer_ = ResponseWriter{};
  body_out_ = {};
  piece_ = std::string();  // a pulled body's buffer is not kept for idle connections
  // The head's limit starts when the server starts waiting for it, on an idle connection too.
  deadline_ = clock_.now() + limits_.head;
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // An idle connection gives back a buffer grown by a large request.
    if (capacity_ > kIdleBuffer) {
      in_.reset();
      capacity_ = 0;
    }
    return read_into();
  }
  // A request that came with the last one is read from what is already here.
  return read_head();
}

Step Exchange::read_head() {
  const ParseEvent event = parser_.next(pending());
  take(event.taken);
  switch (event.kind) {
    case Kind::kHead:
      return begin_request();
    case Kind::kRefused:
      return refuse(event.refusal);
    default:
      return read_into();
  }
}

Step Exchange::begin_request() {
  RequestHead& head = parser_.head();
  asterisk_ = head.form == TargetForm::kAsterisk;
  plan_ = head.framing == Framing::kNone ? BodyPlan{} : plan_body(head);
  request_.method = std::move(head.method);
  request_.version = head.version;
  request_.path = std::move(head.path);
  request_.raw_query = std::move(head.raw_query);
  request_.authority = std::move(head.authority);
  request_.headers.swap(head.fields);  // each keeps its storage for the next request
  keep_alive_ = head.keep_alive;
  continue_owed_ = head.expects_continue;
  if (head.framing == Framing::kNone) return handle();
  // No byte of the body is read before its reservation is granted: TCP holds the client back.
  phase_ = Phase::kBudget;
  deadline_ = Instant::max();
  return Reserve{plan_.reservation};
}

Step Exchange::start_body() {
  body_.reserve(plan_.keep);  // the whole reservation at once: growing would hold old and new
  // The socket is read as far as the buffer allows: a small one costs a read per few hundred
  // bytes.
  if (capacity_ < plan_.buffer) make_buffer(plan_.buffer);
  phase_ = Phase::kBody;
  return read_body();
}

// Keeps what a form needs of each piece of the body, and drops the rest.
Step Exchange::read_body() {
  for (;;) {
    const ParseEvent event = parser_.next(pending());
    take(event.taken);
    switch (event.kind) {
      case Kind::kBody:
        if (body_.size() < plan_.keep) {
          body_.append(event.body.substr(0, plan_.keep - body_.size()));
        }
        continue;
      case Kind::kEnd:
        return handle();
      case Kind::kRefused:
        return refuse(event.refusal);
      default:
        return read_into();
    }
  }
}

Step Exchange::handle() {
  deadline_ = Instant::max();
  // OPTIONS * asks about the server, not a resource: no route has it (RFC 9112 §3.2.4).
  if (asterisk_) return answer(ResponseWriter{});
  const Route& route = dispatch_(request_);
  const bool parse_on_worker = body_.size() > kInlineParseLimit;
  if (!parse_on_worker && route.pace == Pace::kQuick) {
    return answer(run_handler(route.handler, request_, std::move(body_), reservation_));
  }
  client_gone_ = std::make_shared<base::CancelSignal>();
  request_.client_gone = client_gone_;
  phase_ = Phase::kWorking;
  return RunOnWorker{[this, &route] {
    return run_handler(route.handler, request_, std::move(body_), reservation_);
  }};
}

// The form is let go before its reservation.
Step Exchange::answer(std::optional<ResponseWriter> w) {
  request_.form = FormValues{};
  body_ = std::string();
  reservation_.reset();
  if (!w) return refuse(Refusal::kHandlerFailed);
  answer_ = std::move(*w);
  finish_answer(answer_);
  // A pulled body sent to HTTP/1.0 ends by the close.
  if (answer_.pulls() && request_.version < 11) keep_alive_ = false;
  head_.clear();  // its buffer is kept from one answer to the next
  append_answer_head(head_, answer_, request_.version, keep_alive_, answer_date(clock_.date()));
  // HEAD is answered by the head alone.
  const bool bodiless = request_.method == "HEAD" || !may_have_body(answer_.status());
  pull_ = answer_.take_pull();
  if (bodiless) pull_ = nullptr;
  body_out_ = bodiless ? std::string_view() : answer_.body();
  if (pull_) frame_first_piece();
  return send_answer(!keep_alive_);
}

// A request that never reaches a handler, or whose handler failed: the connection closes
// after the refusal, and nothing more is read from it.
Step Exchange::refuse(Refusal refusal) {
  pull_ = nullptr;
  request_.form = FormValues{};
  body_ = std::string();
  reservation_.reset();
  answer_ = refusal_answer(refusal);
  head_.clear();
  append_refusal_head(head_, answer_);
  body_out_ = answer_.body();
  return send_answer(true);
}

// The body written before the pull goes out as the first chunk, its size line after the head.
void Exchange::frame_first_piece() {
  chunked_ = request_.version >= 11;
  open_chunk_ = chunked_ && !body_out_.empty();
  if (open_chunk_) append_chunk_size(head_, body_out_.size());
}

// The next piece of a pulled body, framed; the last one ends the body. A pull that throws ends
// the connection, the body unfinished, so that the client cannot take it for whole.
Step Exchange::send_pulled() {
  piece_.clear();
  bool more = true;
  try {
    while (more && piece_.size() < kPulledPiece) more = pull_(piece_);
  } catch (...) {
    pull_ = nullptr;
    return close();
  }
  if (!more) pull_ = nullptr;
  head_.clear();  // the answer's head has gone: it holds the chunk's size line now
  if (chunked_) {
    if (open_chunk_) head_ += "\r\n";
    open_chunk_ = !piece_.empty();
    if (open_chunk_) append_chunk_size(head_, piece_.size());
    if (!more) piece_ += open_chunk_ ? "\r\n0\r\n\r\n" : "0\r\n\r\n";
  }
  deadline_ = clock_.now() + limits_.send;
  return Send{head_, piece_};
}

Step Exchange::send_answer(bool close_after) {
  close_after_ = close_after;
  phase_ = Phase::kSending;
  deadline_ = clock_.now() + limits_.send;
  return Send{head_, body_out_};
}

Step Exchange::close() {
  phase_ = Phase::kClosed;
  deadline_ = Instant::max();
  return Close{};
}

}  // namespace morvek::http::detail
