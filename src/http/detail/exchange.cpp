#include "http/detail/exchange.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>

#include <boost/asio/buffer.hpp>

#include "base/ascii.hpp"
#include "http/detail/answer.hpp"
#include "http/form.hpp"

namespace morvek::http::detail {
namespace {

namespace bhttp = boost::beast::http;

// The room a connection first reads into; it grows for a larger head, and an idle connection
// gives back more than this.
constexpr std::size_t kFirstRoom = 512;
constexpr std::size_t kIdleRoom = 4 * 1024;
// Room for the largest head and the empty lines allowed before it, so that the scanner, not
// the room, finds a head too large.
constexpr std::size_t kHeadRoom = kHeaderLimit + 2 * kMaxLeadingEmptyLines + 2;

// The request a parsed head describes, or the text of its refusal (400).
std::variant<Request, std::string_view> request_from_head(const RequestParser& parser) {
  const auto& head = parser.get();
  // HTTP/1.1 makes Host mandatory.
  if (head.version() >= 11 && head.find(bhttp::field::host) == head.end()) {
    return std::string_view("400 Bad Request: missing required Host header");
  }
  auto target = parse_target(head.target());
  if (!target) return std::string_view("400 Bad Request");
  Request out;
  out.method = std::string(head.method_string());
  out.version = static_cast<int>(head.version());
  out.path = std::move(target->path);
  out.raw_query = std::move(target->raw_query);
  out.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
  for (const auto& field : head) {
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return out;
}

// How much of a body is kept: forms up to their limit and one byte more, to show the limit
// was passed; any other body is read and dropped.
std::size_t body_keep_limit(std::string_view content_type) {
  const std::string media = media_type(content_type);
  if (media == "application/x-www-form-urlencoded") return kMaxFormBody + 1;
  if (media == "multipart/form-data") return kMaxMultipartBody + 1;
  return 0;
}

bool continue_owed(const Request& request) {
  return request.version >= 11 && base::iequals(request.header("Expect"), "100-continue");
}

}  // namespace

Step Exchange::begin_request() {
  const std::string_view head = scanner_.head(pending());
  auto& parser = parser_.emplace();
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // bodies are drained in pieces, whatever their size
  boost::beast::error_code ec;
  parser.put(boost::asio::buffer(head.data(), head.size()), ec);
  begin_ += scanner_.consumed();
  if (ec || !parser.is_header_done() || !head_is_strict(parser)) {
    return refuse(400, "400 Bad Request");
  }
  auto made = request_from_head(parser);
  if (const auto* text = std::get_if<std::string_view>(&made)) return refuse(400, *text);
  request_ = std::move(std::get<Request>(made));
  keep_alive_ = parser.get().keep_alive();
  if (parser.is_done()) return body_done();

  // What reading the body will take, all known from its head.
  const std::size_t limit = body_keep_limit(request_.header("Content-Type"));
  plan_ = BodyPlan{limit, kBodyPiece, 0};
  if (const auto length = parser.content_length()) {
    plan_.keep = *length < limit ? static_cast<std::size_t>(*length) : 0;  // past it: no fields
    plan_.piece = static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyPiece));
  }
  // While read: the kept bytes, the piece and the room. While parsed: the bytes and fields.
  const std::size_t parsed = limit == 0 ? 0 : std::min(plan_.keep, limit - 1);
  const std::size_t parsing = parsed == 0 ? 0 : parsed + form_memory_bound(parsed);
  plan_.reserve = std::max(plan_.keep + 2 * plan_.piece, parsing);
  // No byte of the body is read before its share is granted: TCP holds the client back.
  phase_ = Phase::kBudget;
  return Reserve{plan_.reserve};
}

Step Exchange::start() { return next_request(); }

Step Exchange::read(std::size_t n) {
  if (n == 0 || (phase_ != Phase::kHead && phase_ != Phase::kBody)) {
    phase_ = Phase::kClosed;
    return Close{};
  }
  end_ += n;
  return phase_ == Phase::kHead ? scan_head(Wait::kHead) : feed_body();
}

Step Exchange::granted(BodyBudget::Reservation share) {
  share_ = std::move(share);
  if (!continue_owed(request_)) return start_body();
  phase_ = Phase::kContinue;
  ResponseWriter interim;
  interim.set_status(100);
  head_.clear();
  append_answer_head(head_, interim, 11, true);
  return Send{head_, {}, true};
}

Step Exchange::sent() {
  if (phase_ == Phase::kContinue) return start_body();
  if (close_after_) {
    phase_ = Phase::kClosed;
    return Close{};
  }
  return next_request();
}

Step Exchange::done(std::optional<ResponseWriter> answer) {
  client_gone_.reset();
  return this->answer(std::move(answer));
}

Step Exchange::no_worker() {
  client_gone_.reset();
  return refuse(503, "503 Service Unavailable");
}

void Exchange::client_gone() {
  if (client_gone_) client_gone_->cancel();
}

std::string_view Exchange::pending() const {
  return std::string_view(in_.get() + begin_, end_ - begin_);
}

// Moves the pending bytes to the front of a room of at least `size` bytes.
void Exchange::make_room(std::size_t size) {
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

// The room after the pending bytes: moved to the front when full, grown when it has to be.
Step Exchange::read_into(Wait wait) {
  if (end_ == capacity_) {
    const std::size_t most = phase_ == Phase::kBody ? plan_.piece : kHeadRoom;
    make_room(std::min(std::max(capacity_ * 2, kFirstRoom), std::max(most, capacity_)));
    // A chunk line longer than a piece: the parser would wait for its end for ever.
    if (end_ == capacity_) return refuse(400, "400 Bad Request");
  }
  return ReadInto{std::span<char>(in_.get() + end_, capacity_ - end_), wait};
}

Step Exchange::next_request() {
  phase_ = Phase::kHead;
  scanner_ = HeadScanner(kHeaderLimit);
  request_ = Request{};
  answer_ = ResponseWriter{};
  body_out_ = {};
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // An idle connection gives back a room grown by a large request.
    if (capacity_ > kIdleRoom) {
      in_.reset();
      capacity_ = 0;
    }
    return read_into(Wait::kNewHead);
  }
  // A request that came with the last one is read from what is already here.
  return scan_head(Wait::kNewHead);
}

Step Exchange::scan_head(Wait wait) {
  switch (scanner_.scan(pending())) {
    case HeadScanner::State::kMore:
      return read_into(wait);
    case HeadScanner::State::kMalformed:
      return refuse(400, "400 Bad Request");
    case HeadScanner::State::kTooLarge:
      return refuse(431, "431 Request Header Fields Too Large");
    case HeadScanner::State::kWhole:
      break;
  }
  return begin_request();
}

Step Exchange::start_body() {
  body_.reserve(plan_.keep);  // the whole share at once: growing would hold old and new
  piece_ = std::make_unique<char[]>(plan_.piece);
  // The socket is read as far as the room allows: a small one costs a read per few hundred bytes.
  if (capacity_ < plan_.piece) make_room(plan_.piece);
  phase_ = Phase::kBody;
  return feed_body();
}

// Gives the parser what has arrived, keeping what a form needs of each piece it decodes.
Step Exchange::feed_body() {
  for (;;) {
    auto& body = parser_->get().body();
    body.data = piece_.get();
    body.size = plan_.piece;
    boost::beast::error_code ec;
    const std::string_view bytes = pending();
    begin_ += parser_->put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    const std::size_t got = plan_.piece - body.size;
    if (body_.size() < plan_.keep)
      body_.append(piece_.get(), std::min(got, plan_.keep - body_.size()));
    if (parser_->is_done()) return body_done();
    if (ec == bhttp::error::need_buffer) continue;
    if (ec && ec != bhttp::error::need_more) return refuse(400, "400 Bad Request");
    if (ec || begin_ == end_) break;
  }
  // A chunk line the parser waits on past its end would hold the connection for nothing.
  if (stuck_on_chunk_line(*parser_, pending())) return refuse(400, "400 Bad Request");
  return read_into(Wait::kBody);
}

Step Exchange::body_done() {
  keep_alive_ = keep_alive_ && parser_->get().keep_alive();
  piece_.reset();
  parser_.reset();
  return handle();
}

Step Exchange::handle() {
  const Route& route = dispatch_(request_);
  const bool parse_on_worker = body_.size() > kInlineParseLimit;
  if (!parse_on_worker && route.pace == Pace::kQuick) return answer(run(route.handler));
  client_gone_ = std::make_shared<base::CancelSignal>();
  request_.client_gone = client_gone_;
  phase_ = Phase::kWorking;
  return RunOnWorker{[this, &route] { return run(route.handler); }};
}

// A handler that fails unexpectedly (or a form too large for memory) takes only its own
// connection down.
std::optional<ResponseWriter> Exchange::run(const Handler& handler) {
  try {
    parse_form();
    ResponseWriter w;
    handler(w, request_);
    return w;
  } catch (...) {
    return std::nullopt;
  }
}

// The fields stay until the handler is done with them; the rest of the share goes back.
void Exchange::parse_form() {
  request_.form = take_request_form(request_.method, request_.header("Content-Type"),
                                    request_.raw_query, std::move(body_));
  body_ = std::string();
  share_.shrink_to(form_memory(request_.form));
}

// The form is let go before its share of the budget.
Step Exchange::answer(std::optional<ResponseWriter> w) {
  request_.form = FormValues{};
  share_.reset();
  if (!w) return refuse(500, "500 Internal Server Error");
  answer_ = std::move(*w);
  finish_answer(answer_, std::chrono::system_clock::now());
  head_.clear();  // its room is kept from one answer to the next
  append_answer_head(head_, answer_, request_.version, keep_alive_);
  // HEAD is answered by the head alone.
  const bool bodiless = request_.method == "HEAD" || !may_have_body(answer_.status());
  body_out_ = bodiless ? std::string_view() : answer_.body();
  return send_answer(!keep_alive_);
}

// A request that never reaches a handler, or whose handler failed: the connection closes
// after the refusal, and nothing more is read from it.
Step Exchange::refuse(int status, std::string_view text) {
  request_.form = FormValues{};
  share_.reset();
  parser_.reset();
  piece_.reset();
  answer_ = refusal(status, text);
  head_.clear();
  append_refusal_head(head_, answer_);
  body_out_ = answer_.body();
  return send_answer(true);
}

Step Exchange::send_answer(bool close_after) {
  close_after_ = close_after;
  phase_ = Phase::kSending;
  return Send{head_, body_out_};
}

}  // namespace morvek::http::detail
