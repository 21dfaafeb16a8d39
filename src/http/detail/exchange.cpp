#include "http/detail/exchange.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "http/detail/answer.hpp"
#include "http/detail/handler_run.hpp"
#include "http/form.hpp"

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
// A kept body's storage grows at least to this, then by doubling: few copies, and at most twice
// what arrived.
constexpr std::size_t kFirstBody = 4 * 1024;
// Beside its bytes and its slot in the list, each field of a head holds two allocations.
using Header = HeaderList::value_type;
constexpr std::size_t kAllocations = 2 * 32;
// A pulled body is made in pieces of about this size: large enough that a piece costs few
// system calls, small enough that a slow reader holds little.
constexpr std::size_t kPulledPiece = 64 * 1024;

// "1a2b\r\n": the size line of a chunk.
void append_chunk_size(std::string& out, std::size_t size) {
  std::array<char, 24> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), size, 16).ptr;
  out.append(digits.data(), end).append("\r\n");
}

}  // namespace

Step Exchange::start() { return next_request(); }

Step Exchange::read(std::size_t n) {
  if (n == 0 || (phase_ != Phase::kHead && phase_ != Phase::kBody)) return close();
  filled_ = end_ + n == capacity_;
  end_ += n;
  if (crawl_from_) count_crawl(n);
  return phase_ == Phase::kHead ? read_head() : read_body();
}

Step Exchange::granted() {
  if (phase_ == Phase::kClosed) return Close{};  // its time ran out as the grant came
  return resume_ == Resume::kHandle ? handle() : read_into();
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

bool Exchange::close_if_expired() {
  if (deadline_ == Instant::max() || clock_.now() < deadline_) return false;
  phase_ = Phase::kClosed;
  deadline_ = Instant::max();
  share_.cancel_wait();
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

// A share past its fair share is given its next TimeLimits::crawl once kCrawlBytes have come.
void Exchange::count_crawl(std::size_t n) {
  crawled_ += n;
  if (crawled_ < kCrawlBytes) return;
  crawled_ = 0;
  crawl_from_ = clock_.now();
}

// What the connection holds because of its request: the read buffer, the head read so far (its
// fields, being read or handed on), the body kept.
std::size_t Exchange::holding() const {
  const HeaderList& parsing = parser_.head().fields;
  const std::size_t slots = parsing.capacity() + request_.headers.capacity();
  const std::size_t fields = parsing.size() + request_.headers.size();
  return capacity_ + head_bytes_ + slots * sizeof(Header) + fields * kAllocations +
         body_.capacity();
}

// Waits until the share holds `bytes`, reading nothing meanwhile.
Step Exchange::reserve(std::size_t bytes, Resume then) {
  resume_ = then;
  // A head still has to come whole in time; a body waits for memory as long as it takes.
  deadline_ = phase_ == Phase::kHead ? head_deadline_ : Instant::max();
  return Reserve{&share_, bytes};
}

// A body is read in large pieces once it comes fast: a small buffer costs a read per few hundred
// bytes. A head's buffer grows when a line fills it; the parser refuses a line before it outgrows
// the largest.
std::size_t Exchange::buffer_wanted() const {
  // A body's buffer grows as long as its reads fill it: a body that drips holds a small one.
  const bool grow = phase_ == Phase::kBody ? filled_ : end_ == capacity_ && begin_ == 0;
  const std::size_t most = phase_ == Phase::kBody ? plan_.buffer : kHeadBuffer;
  if (!grow) return capacity_;
  return std::min(std::max(capacity_ * 2, kFirstBuffer), std::max(most, capacity_));
}

// A full buffer is moved to the front, or grown: the new one is taken before the old one goes.
std::optional<Step> Exchange::grow_buffer() {
  const std::size_t size = buffer_wanted();
  if (size > capacity_) {
    if (!share_.grow_to(holding() + size)) return reserve(holding() + size, Resume::kRead);
    make_buffer(size);
    share_.shrink_to(holding());
  } else if (end_ == capacity_) {
    make_buffer(capacity_);
  }
  return std::nullopt;
}

// Room in the kept body for what the next read may bring, taken before the read.
std::optional<Step> Exchange::grow_body(std::size_t arriving) {
  if (body_.size() + arriving <= body_.capacity()) return std::nullopt;
  const std::size_t size =
      std::min(plan_.keep, std::max({body_.capacity() * 2, body_.size() + arriving, kFirstBody}));
  const std::size_t growing = holding() + size;  // the old storage, until the copy is made
  if (!share_.grow_to(growing)) return reserve(growing, Resume::kRead);
  body_.reserve(size);
  share_.shrink_to(holding());
  return std::nullopt;
}

// The space after the pending bytes, once the share holds what may arrive into it: all of it
// may become head fields, or kept body.
Step Exchange::read_into() {
  if (begin_ == end_) begin_ = end_ = 0;  // all taken: the whole buffer is room again
  if (auto wait = grow_buffer()) return std::move(*wait);
  const std::size_t room = capacity_ - end_;
  std::size_t arriving = room;
  if (phase_ == Phase::kBody) {
    arriving = std::min(room, plan_.keep - std::min(plan_.keep, body_.size()));
    if (auto wait = grow_body(arriving)) return std::move(*wait);
    arriving = 0;  // into storage already counted
  }
  if (!share_.grow_to(holding() + arriving)) {
    return reserve(holding() + arriving, Resume::kRead);
  }
  deadline_ = head_deadline_;  // a head's limit is for all of it: no clock read per read
  if (phase_ == Phase::kBody) deadline_ = clock_.now() + limits_.body;
  if (share_.grows()) {
    if (!crawl_from_) crawl_from_ = clock_.now();
    deadline_ = std::min(deadline_, *crawl_from_ + limits_.crawl);
  }
  return ReadInto{std::span<char>(in_.get() + end_, room)};
}

Step Exchange::next_request() {
  phase_ = Phase::kHead;
  parser_.reset();
  request_ = Request{};
  answer_ = ResponseWriter{};
  body_out_ = {};
  piece_ = std::string();  // a pulled body's buffer is not kept for idle connections
  head_bytes_ = 0;
  crawl_from_.reset();
  crawled_ = 0;
  // The head's limit starts when the server starts waiting for it, on an idle connection too.
  head_deadline_ = deadline_ = clock_.now() + limits_.head;
  const bool idle = begin_ == end_;
  // An idle connection gives back a buffer grown by a large request.
  if (idle && capacity_ > kIdleBuffer) {
    in_.reset();
    capacity_ = begin_ = end_ = 0;
  }
  share_.shrink_to(holding());
  // A request that came with the last one is read from what is already here.
  return idle ? read_into() : read_head();
}

Step Exchange::read_head() {
  const ParseEvent event = parser_.next(pending());
  take(event.taken);
  head_bytes_ += event.taken;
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
  request_.headers = std::move(head.fields);
  keep_alive_ = head.keep_alive;
  if (head.framing == Framing::kNone) return handle();
  if (!head.expects_continue) return start_body();
  // Memory is taken as the body arrives, so the client may send it at once.
  phase_ = Phase::kContinue;
  ResponseWriter interim;
  interim.set_status(100);
  head_.clear();
  append_answer_head(head_, interim, 11, true, {});
  deadline_ = clock_.now() + limits_.send;
  return Send{head_, {}};
}

Step Exchange::start_body() {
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

// The fields are counted before they are read: at most what form_memory_bound says.
Step Exchange::handle() {
  deadline_ = Instant::max();
  // OPTIONS * asks about the server, not a resource: no route has it (RFC 9112 §3.2.4).
  if (asterisk_) return answer(ResponseWriter{});
  const bool has_form = !body_.empty() || !request_.raw_query.empty();  // most requests: none
  const std::size_t parsing =
      holding() +
      (has_form ? form_memory_bound(request_.header("Content-Type"), request_.raw_query, body_)
                : 0);
  if (!share_.grow_to(parsing)) return reserve(parsing, Resume::kHandle);
  share_.settle();  // the request is whole: another may grow
  const std::size_t rest = holding() - body_.capacity();
  const Route& route = dispatch_(request_);
  const bool parse_on_worker = body_.size() > kInlineParseLimit;
  if (!parse_on_worker && route.pace == Pace::kQuick) {
    return answer(run_handler(route.handler, request_, std::move(body_), share_, rest));
  }
  client_gone_ = std::make_shared<base::CancelSignal>();
  request_.client_gone = client_gone_;
  phase_ = Phase::kWorking;
  return RunOnWorker{[this, &route, rest] {
    return run_handler(route.handler, request_, std::move(body_), share_, rest);
  }};
}

// The form is let go before its share.
Step Exchange::answer(std::optional<ResponseWriter> w) {
  request_.form = FormValues{};
  body_ = std::string();
  share_.shrink_to(holding());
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
  share_.settle();
  share_.shrink_to(holding());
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
