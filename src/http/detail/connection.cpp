#include "http/detail/connection.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_prefix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include "http/detail/exchange.hpp"
#include "http/form.hpp"

namespace morvek::http::detail {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using boost::asio::ip::tcp;

// Bodies are read in pieces of at most this size, so no body is too large to drain.
constexpr std::size_t kBodyPiece = 64 * 1024;
// An answer is written in steps of at most this size. Where a send completes only once all
// of it is taken (overlapped sends on Windows), a bounded step is what lets a slow but
// steady reader show progress before the limit runs out.
constexpr std::size_t kSendStep = 256 * 1024;
// An idle connection gives back a read buffer grown past this by a large request.
constexpr std::size_t kIdleBufferCapacity = 4 * 1024;

constexpr Refusal kHandlerFailed{"500 Internal Server Error", "500 Internal Server Error"};
constexpr Refusal kNoWorker{"503 Service Unavailable", "503 Service Unavailable"};

// What reading one body takes, all known from its head.
struct BodyPlan {
  std::size_t keep = 0;     // bytes kept for the form; the rest is read and dropped
  std::size_t piece = 0;    // the piece buffer, and the room the socket is read into
  std::size_t reserve = 0;  // the share of the body budget that covers it all
};

BodyPlan plan_body(const RequestParser& parser, std::string_view content_type) {
  // Forms are kept up to their limit and one byte more, to show the limit was passed.
  const std::size_t limit = body_keep_limit(content_type);
  BodyPlan plan{limit, kBodyPiece, 0};
  if (const auto length = parser.content_length()) {
    plan.keep = *length < limit ? static_cast<std::size_t>(*length) : 0;  // past it: no fields
    plan.piece = static_cast<std::size_t>(std::min<std::uint64_t>(*length, kBodyPiece));
  }
  // While read: the kept bytes and two buffers. While parsed: the bytes and their fields.
  const std::size_t parsed = limit == 0 ? 0 : std::min(plan.keep, limit - 1);
  const std::size_t parsing = parsed == 0 ? 0 : parsed + form_memory_bound(parsed);
  plan.reserve = std::max(plan.keep + 2 * plan.piece, parsing);
  return plan;
}

// Counts a connection as open for as long as any of its members lives: the first
// member, it ends last, so a count of zero means all it held is let go.
class OpenCount {
 public:
  explicit OpenCount(std::atomic<std::size_t>& count) : count_(count) { ++count_; }
  ~OpenCount() { --count_; }
  OpenCount(const OpenCount&) = delete;
  OpenCount& operator=(const OpenCount&) = delete;

 private:
  std::atomic<std::size_t>& count_;
};

// What follows a write once all of it has gone.
enum class Then { kReadBody, kNextRequest, kClose };

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const ConnectionContext& context)
      : open_(context.open_connections), stream_(std::move(socket)), context_(context) {}

  net::any_io_executor executor() { return stream_.get_executor(); }

  void start() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    read_head();
  }

 private:
  void read_head() {
    shrink_idle_buffer();
    parser_.emplace();
    prepare_parser(*parser_);
    stream_.expires_after(context_.head_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    stream_.expires_never();  // a generation takes as long as it takes
    if (ec) {
      const auto refusal = refusal_for_read_error(ec);
      if (const auto* r = std::get_if<Refusal>(&refusal)) refuse(*r);
      return;
    }
    auto head = request_from_head(*parser_);
    if (const auto* r = std::get_if<Refusal>(&head)) return refuse(*r);
    request_ = std::move(std::get<Request>(head));
    keep_alive_ = parser_->get().keep_alive();
    if (parser_->is_done()) return body_done();
    plan_ = plan_body(*parser_, request_.header("Content-Type"));
    // No byte of the body is read before its share is granted: TCP holds the client back.
    context_.budget.reserve(plan_.reserve, [self = shared_from_this()](auto reservation) {
      net::post(self->stream_.get_executor(),
                [self, r = std::move(reservation)]() mutable { self->on_budget(std::move(r)); });
    });
  }

  void on_budget(BodyBudget::Reservation reservation) {
    reservation_ = std::move(reservation);
    if (!expects_continue(request_, *parser_)) return read_body();
    send(net::buffer(kContinue), {}, Then::kReadBody);
  }

  void read_body() {
    body_.reserve(plan_.keep);  // the whole share at once: growing would hold old and new
    piece_ = std::make_unique<char[]>(plan_.piece);
    // The socket is read as far as the buffer has room: a small one costs a read per few
    // hundred bytes.
    buffer_.reserve(plan_.piece);
    read_piece();
  }

  // Each read that moves bytes renews the limit: a slow body is fine, a stalled one is not.
  void read_piece() {
    parser_->get().body().data = piece_.get();
    parser_->get().body().size = plan_.piece;
    stream_.expires_after(context_.body_timeout);
    bhttp::async_read_some(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_piece(ec); });
  }

  void on_piece(beast::error_code ec) {
    if (ec && ec != bhttp::error::need_buffer) return;
    const std::size_t got = plan_.piece - parser_->get().body().size;
    if (body_.size() < plan_.keep) {
      body_.append(piece_.get(), std::min(got, plan_.keep - body_.size()));
    }
    if (!parser_->is_done()) return read_piece();
    body_done();
  }

  void body_done() {
    stream_.expires_never();
    keep_alive_ = keep_alive_ && parser_->get().keep_alive();
    piece_.reset();
    parser_.reset();
    shrink_idle_buffer();
    if (body_.size() > kInlineParseLimit) return run_on_pool(true);
    parse_form();
    if (context_.runs_inline && context_.runs_inline(request_)) {
      return answer(run_handler(false));
    }
    run_on_pool(false);
  }

  // Gives back a read buffer grown by a large request, unless it holds the next one.
  void shrink_idle_buffer() {
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
  }

  // The fields stay until the handler is done with them; the rest of the share goes back.
  void parse_form() {
    request_.form = take_request_form(request_.method, request_.header("Content-Type"),
                                      request_.raw_query, std::move(body_));
    body_ = std::string();
    reservation_.shrink_to(form_memory(request_.form));
  }

  void run_on_pool(bool parse_first) {
    auto self = shared_from_this();
    context_.pool.submit(Job{
        [self, parse_first] {
          auto w = self->run_handler(parse_first);
          net::post(self->stream_.get_executor(),
                    [self, w = std::move(w)]() mutable { self->answer(std::move(w)); });
        },
        [self] { net::post(self->stream_.get_executor(), [self] { self->refuse(kNoWorker); }); },
    });
  }

  // A handler that fails unexpectedly (or a form too large for memory) takes only its
  // own connection down.
  std::optional<ResponseWriter> run_handler(bool parse_first) {
    try {
      if (parse_first) parse_form();
      ResponseWriter w;
      context_.handler(w, request_);
      return w;
    } catch (...) {
      return std::nullopt;
    }
  }

  void answer(std::optional<ResponseWriter> w) {
    request_.form = FormValues{};
    reservation_.reset();
    w ? write_response(*w) : refuse(kHandlerFailed);
  }

  // Head and body go out together; HEAD is answered by the head alone.
  void write_response(ResponseWriter& w) {
    response_.emplace(response_message(request_, w, keep_alive_));
    reply_ = response_head(*response_);
    std::string_view body = response_->body();
    if (request_.method == "HEAD") body = {};
    send(net::buffer(reply_), net::buffer(body), keep_alive_ ? Then::kNextRequest : Then::kClose);
  }

  // Answers a request that never reaches a handler, then closes.
  void refuse(const Refusal& refusal) {
    reply_ = refusal_bytes(refusal);
    send(net::buffer(reply_), {}, Then::kClose);
  }

  // Writes both buffers in steps, each of which renews the limit: a client that takes an
  // answer slowly but steadily gets all of it, one that stops taking it is let go.
  void send(net::const_buffer first, net::const_buffer second, Then then) {
    out_ = {first, second};
    then_ = then;
    stream_.expires_never();  // the send has a limit of its own
    send_some();
  }

  void send_some() {
    arm_send_limit();
    stream_.async_write_some(
        beast::buffers_prefix(kSendStep, out_),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_sent(ec, n); });
  }

  // A send that stops moving is cancelled before its socket is closed: Wine completes a
  // pending send on cancel, not on close, and the connection would wait for it for ever.
  void arm_send_limit() {
    send_limit_.expires_after(context_.send_timeout);
    send_limit_.async_wait([weak = weak_from_this()](beast::error_code ec) {
      const auto self = weak.lock();
      if (ec || !self) return;
      auto& socket = self->stream_.socket();
      socket.cancel(ec);
      socket.close(ec);
    });
  }

  void on_sent(beast::error_code ec, std::size_t n) {
    if (ec) return;  // the socket closes with this object
    for (auto& b : out_) {
      const std::size_t done = std::min(n, b.size());
      b += done;
      n -= done;
    }
    if (out_[0].size() + out_[1].size() != 0) return send_some();
    send_limit_.cancel();
    response_.reset();
    if (then_ == Then::kReadBody) return read_body();
    request_ = Request{};
    if (then_ == Then::kNextRequest) return read_head();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  OpenCount open_;
  beast::tcp_stream stream_;
  const ConnectionContext& context_;
  beast::flat_buffer buffer_;  // persists across requests: it may hold the next one
  std::optional<RequestParser> parser_;
  Request request_;
  bool keep_alive_ = false;
  BodyPlan plan_;
  BodyBudget::Reservation reservation_;
  std::string body_;
  std::unique_ptr<char[]> piece_;
  std::optional<ResponseMessage> response_;
  std::string reply_;  // the head of an answer, or a whole refusal
  std::array<net::const_buffer, 2> out_;
  net::steady_timer send_limit_{stream_.get_executor()};
  Then then_ = Then::kClose;
};

}  // namespace

void serve_connection(tcp::socket socket, const ConnectionContext& context) {
  auto connection = std::make_shared<Connection>(std::move(socket), context);
  // Accepted on the listener's thread; every step, the first too, runs on the socket's own.
  net::post(connection->executor(), [connection] { connection->start(); });
}

}  // namespace morvek::http::detail
