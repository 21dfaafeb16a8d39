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

// An answer is written in steps of at most this size. Where a send completes only once all
// of it is taken (overlapped sends on Windows), a bounded step is what lets a slow but
// steady reader show progress before the limit runs out.
constexpr std::size_t kSendStep = 256 * 1024;
// An idle connection gives back a read buffer grown past this by a large request.
constexpr std::size_t kIdleBufferCapacity = 4 * 1024;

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
    exchange_.emplace();
    stream_.expires_after(context_.head_timeout);
    bhttp::async_read_header(
        stream_, buffer_, exchange_->parser(),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    stream_.expires_never();  // a generation takes as long as it takes
    switch (exchange_->on_head(ec)) {
      case Exchange::Next::kClose:
        return;
      case Exchange::Next::kRefuse:
        return send_answer();
      case Exchange::Next::kHandle:
        return body_done();
      case Exchange::Next::kReadBody:
        break;
    }
    // No byte of the body is read before its share is granted: TCP holds the client back.
    context_.budget.reserve(
        exchange_->body_plan().reserve, [self = shared_from_this()](auto reservation) {
          net::post(self->stream_.get_executor(), [self, r = std::move(reservation)]() mutable {
            self->on_budget(std::move(r));
          });
        });
  }

  void on_budget(BodyBudget::Reservation reservation) {
    reservation_ = std::move(reservation);
    if (!exchange_->continue_owed()) return read_body();
    send(net::buffer(kContinue), {}, Then::kReadBody);
  }

  void read_body() {
    exchange_->start_body();
    // The socket is read as far as the buffer has room: a small one costs a read per few
    // hundred bytes.
    buffer_.reserve(exchange_->body_plan().piece);
    read_piece();
  }

  // Each read that moves bytes renews the limit: a slow body is fine, a stalled one is not.
  void read_piece() {
    exchange_->next_piece();
    stream_.expires_after(context_.body_timeout);
    bhttp::async_read_some(
        stream_, buffer_, exchange_->parser(),
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_piece(ec); });
  }

  void on_piece(beast::error_code ec) {
    switch (exchange_->on_piece(ec)) {
      case Exchange::Next::kReadBody:
        return read_piece();
      case Exchange::Next::kHandle:
        return body_done();
      default:
        return;
    }
  }

  void body_done() {
    stream_.expires_never();
    shrink_idle_buffer();
    if (exchange_->kept_body() > kInlineParseLimit) return run_on_pool(true);
    parse_form();
    if (context_.runs_inline && context_.runs_inline(exchange_->request())) {
      return answer(run_handler(false));
    }
    run_on_pool(false);
  }

  // Gives back a read buffer grown by a large request, unless it holds the next one.
  void shrink_idle_buffer() {
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
  }

  // The fields stay until the handler is done with them; the rest of the share goes back.
  void parse_form() { reservation_.shrink_to(exchange_->parse_form()); }

  void run_on_pool(bool parse_first) {
    auto self = shared_from_this();
    context_.pool.submit(Job{
        [self, parse_first] {
          auto w = self->run_handler(parse_first);
          net::post(self->stream_.get_executor(),
                    [self, w = std::move(w)]() mutable { self->answer(std::move(w)); });
        },
        [self] {
          net::post(self->stream_.get_executor(), [self] {
            self->exchange_->refuse(kNoWorker);
            self->send_answer();
          });
        },
    });
  }

  // A handler that fails unexpectedly (or a form too large for memory) takes only its
  // own connection down.
  std::optional<ResponseWriter> run_handler(bool parse_first) {
    try {
      if (parse_first) parse_form();
      ResponseWriter w;
      context_.handler(w, exchange_->request());
      return w;
    } catch (...) {
      return std::nullopt;
    }
  }

  // The form is let go before its share of the budget.
  void answer(std::optional<ResponseWriter> w) {
    w ? exchange_->answer(*w) : exchange_->refuse(kHandlerFailed);
    reservation_.reset();
    send_answer();
  }

  // Head and body go out together; a refusal, or an answer that ends the connection, closes
  // it once sent.
  void send_answer() {
    send(net::buffer(exchange_->head_bytes()), net::buffer(exchange_->body_bytes()),
         exchange_->keep_alive() ? Then::kNextRequest : Then::kClose);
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
    if (then_ == Then::kReadBody) return read_body();
    exchange_.reset();
    if (then_ == Then::kNextRequest) return read_head();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  OpenCount open_;
  beast::tcp_stream stream_;
  const ConnectionContext& context_;
  beast::flat_buffer buffer_;         // persists across requests: it may hold the next one
  std::optional<Exchange> exchange_;  // the request being served, from its head to its answer
  BodyBudget::Reservation reservation_;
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
