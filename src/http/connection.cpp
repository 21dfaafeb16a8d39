/*
 * Runs one HTTP connection as a chain of asynchronous steps: read a head, read the body in pieces,
 * parse the form, run the handler inline or on the pool, write the answer, then start over or end
 * the sending side. The callback of each pending step holds a shared pointer to the connection, so
 * it is destroyed once a step returns without starting another. The steps share the buffer, parser
 * and request without a lock, so work on the pool posts its result back to the stream's executor.
 */
#include "http/connection.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>

#include "http/form.hpp"
#include "http/request_head.hpp"
#include "http/response_message.hpp"

namespace morvek::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace net = boost::asio;
using boost::asio::ip::tcp;

// Bodies are read in pieces of this size, so no body is too large to drain.
constexpr std::size_t kBodyPiece = 64 * 1024;
// An idle connection gives back a read buffer grown past this by a large request.
constexpr std::size_t kIdleBufferCapacity = 4 * 1024;

constexpr Refusal kHandlerFailed{"500 Internal Server Error", "500 Internal Server Error"};
constexpr Refusal kNoWorker{"503 Service Unavailable", "503 Service Unavailable"};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const ConnectionContext& context)
      : stream_(std::move(socket)), context_(context) {}

  // Needs the object to be owned by a shared_ptr already, since the first read calls
  // shared_from_this.
  void start() {
    beast::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    read_head();
  }

 private:
  void read_head() {
    // Shrunk only when empty: leftover bytes are the start of the next request.
    if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
    // A parser serves a single message, so each request gets a new one.
    parser_.emplace();
    prepare_parser(*parser_);
    stream_.expires_after(context_.head_timeout);
    bhttp::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(beast::error_code ec) {
    stream_.expires_never();  // bodies and answers take as long as they take
    if (ec) {
      // An error that maps to no refusal gets no answer: returning drops the last reference, which
      // closes the socket.
      const auto refusal = refusal_for_read_error(ec);
      if (const auto* r = std::get_if<Refusal>(&refusal)) refuse(*r);
      return;
    }
    auto head = request_from_head(*parser_);
    if (const auto* r = std::get_if<Refusal>(&head)) return refuse(*r);
    request_ = std::move(std::get<Request>(head));
    keep_alive_ = parser_->get().keep_alive();
    // The interim reply must go out before the body is read, or client and server would wait for
    // each other.
    if (!expects_continue(request_, *parser_)) return read_body();
    net::async_write(stream_, net::buffer(kContinue),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (!ec) self->read_body();
                     });
  }

  void read_body() {
    keep_ = body_keep_limit(request_.header("Content-Type"));
    if (parser_->is_done()) return body_done();
    piece_ = std::make_unique<char[]>(kBodyPiece);
    read_piece();
  }

  void read_piece() {
    // The parser moves these two fields as it fills the piece, so both are set again before each
    // read.
    parser_->get().body().data = piece_.get();
    parser_->get().body().size = kBodyPiece;
    bhttp::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_piece(ec); });
  }

  void on_piece(beast::error_code ec) {
    // need_buffer only says that the piece is full. Any other error ends the connection without an
    // answer.
    if (ec && ec != bhttp::error::need_buffer) return;
    // After the read, size is the room left: 65036 left of 65536 means 500 bytes arrived.
    const std::size_t got = kBodyPiece - parser_->get().body().size;
    // Bytes past keep_ are read but dropped: with keep_ at 100, 80 held and 50 arrived, 20 are
    // appended.
    if (body_.size() < keep_) body_.append(piece_.get(), std::min(got, keep_ - body_.size()));
    if (!parser_->is_done()) return read_piece();
    body_done();
  }

  void body_done() {
    keep_alive_ = keep_alive_ && parser_->get().keep_alive();
    request_.form =
        request_form(request_.method, request_.header("Content-Type"), request_.raw_query, body_);
    body_ = std::string();
    // Let go before the handler, which may run long. The parser goes last, once keep_alive_ has
    // been taken from it.
    piece_.reset();
    parser_.reset();
    dispatch();
  }

  void dispatch() {
    // Without a runs_inline function every request goes to the pool.
    if (context_.runs_inline && context_.runs_inline(request_)) {
      auto w = run_handler();
      return w ? write_response(*w) : refuse(kHandlerFailed);
    }
    auto self = shared_from_this();
    // Both callables use the stream only to find its executor and post there, so the socket is
    // worked on by its own loop. No read or write is pending meanwhile, so request_ stays
    // unchanged under the handler.
    context_.pool.submit(Job{
        [self] {
          auto w = self->run_handler();
          net::post(self->stream_.get_executor(), [self, w = std::move(w)]() mutable {
            w ? self->write_response(*w) : self->refuse(kHandlerFailed);
          });
        },
        [self] { net::post(self->stream_.get_executor(), [self] { self->refuse(kNoWorker); }); },
    });
  }

  // A handler that fails unexpectedly takes only its own connection down.
  std::optional<ResponseWriter> run_handler() {
    // An exception becomes an empty result, which the callers answer with a 500; whatever the
    // handler had written so far is discarded.
    try {
      ResponseWriter w;
      context_.handler(w, request_);
      return w;
    } catch (...) {
      return std::nullopt;
    }
  }

  // Head and body go out in one gathered write; HEAD is answered by the head alone.
  void write_response(ResponseWriter& w) {
    // The write refers to these bytes without copying them, so response_ and reply_ are members
    // and stay untouched until on_written.
    response_.emplace(response_message(request_, w, keep_alive_));
    reply_ = response_head(*response_);
    std::string_view body = response_->body();
    if (request_.method == "HEAD") body = {};
    const std::array<net::const_buffer, 2> pieces{net::buffer(reply_), net::buffer(body)};
    net::async_write(
        stream_, pieces,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_written(ec); });
  }

  void on_written(beast::error_code ec) {
    response_.reset();
    // Cleared so that nothing of this request reaches the next one or stays in memory while the
    // connection idles.
    request_ = Request{};
    if (ec || !keep_alive_) return shutdown_send();
    read_head();
  }

  // Answers a request that never reaches a handler, then closes.
  void refuse(const Refusal& refusal) {
    // Also ends a connection whose handler threw. The bytes are kept in reply_, so the Refusal
    // itself need not outlive this call.
    reply_ = refusal_bytes(refusal);
    net::async_write(
        stream_, net::buffer(reply_),
        [self = shared_from_this()](beast::error_code, std::size_t) { self->shutdown_send(); });
  }

  // Ends only the sending side, after the answer; the socket closes when the last reference to the
  // connection goes.
  void shutdown_send() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  beast::tcp_stream stream_;
  const ConnectionContext& context_;
  beast::flat_buffer buffer_;  // persists across requests: it may hold the next one
  std::optional<RequestParser> parser_;
  Request request_;
  bool keep_alive_ = false;
  // How many bytes of the current body are kept for the form; at 0 the whole body is dropped.
  std::size_t keep_ = 0;
  std::string body_;
  std::unique_ptr<char[]> piece_;
  std::optional<ResponseMessage> response_;
  std::string reply_;  // the head of an answer, or a whole refusal
};

}  // namespace

void serve_connection(tcp::socket socket, const ConnectionContext& context) {
  // The first read's callback takes over ownership before this temporary pointer goes.
  std::make_shared<Connection>(std::move(socket), context)->start();
}

}  // namespace morvek::http
