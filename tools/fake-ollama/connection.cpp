// One connection of the fake: Beast's parser reads requests, its serializer writes answer heads.
#include "fake_ollama/connection.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "base/ascii.hpp"
#include "http/response.hpp"

namespace morvek::testing::detail {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

// Caps that keep a confused client from growing a buffer without end.
constexpr std::uint32_t kMaxHead = 1 << 20;
// 64 MiB.
constexpr std::uint64_t kMaxBody = 64 << 20;

// The server core's own table, so both ends of a test agree on every phrase.
[[nodiscard]] std::string reason_phrase(int status) {
  const auto phrase = morvek::http::reason_phrase(status);
  return phrase.empty() ? "Unknown" : std::string(phrase);
}

// Fields left empty in the head are not sent. An empty reason falls back to the phrase for the
// status.
template <class Body>
void set_head(http::response<Body>& res, const AnswerHead& head) {
  res.result(static_cast<unsigned>(head.status));
  res.reason(head.reason.empty() ? reason_phrase(head.status) : head.reason);
  if (!head.content_type.empty()) res.set(http::field::content_type, head.content_type);
  if (!head.location.empty()) res.set(http::field::location, head.location);
  if (head.chunked) res.chunked(true);
  if (head.close) res.set(http::field::connection, "close");
}

// Takes the request by non-const reference because the body is moved out of it.
[[nodiscard]] RecordedRequest record_of(http::request<http::string_body>& req) {
  RecordedRequest record;
  record.method = std::string(req.method_string());
  record.target = std::string(req.target());
  for (const auto& field : req) {
    const std::string name = base::ascii_lower(field.name_string());
    // emplace leaves an existing entry alone, so "Accept: a" followed by "accept: b" is kept as
    // "a, b" under "accept".
    auto [it, inserted] = record.headers.emplace(name, std::string(field.value()));
    if (!inserted) it->second += ", " + std::string(field.value());  // repeated fields join
  }
  record.body = std::move(req.body());
  return record;
}

}  // namespace

Connection::Connection() = default;

// Makes an asynchronous operation blocking: starts it, then runs io_ on the calling thread until
// no work is left. Unlike a plain blocking call, it can be interrupted by a handler that another
// thread posts to io_.
template <class Start>
error_code Connection::run(Start start) {
  // Stays the result if the operation's handler is never called.
  error_code result = asio::error::operation_aborted;
  start([&result](const error_code& ec, std::size_t) { result = ec; });
  // An io_context that has run out of work is stopped, and without this the next run() would
  // return at once.
  io_.restart();
  io_.run();
  return result;
}

// Reads the head first, so that a 100 can be sent before the body is awaited. An error, including
// the client closing between requests, gives nullopt.
std::optional<IncomingRequest> Connection::read_request() {
  http::request_parser<http::string_body> parser;
  parser.header_limit(kMaxHead);
  parser.body_limit(kMaxBody);
  if (run([&](auto done) { http::async_read_header(socket_, buffer_, parser, std::move(done)); })) {
    return std::nullopt;
  }
  if (!parser.is_done()) {
    // A client that expects 100-continue may hold the body back until told.
    const bool body_waiting =
        parser.chunked() || buffer_.size() < parser.content_length().value_or(0);
    // With a length of 10 and 4 bytes buffered the body is still awaited and a 100 goes out; with
    // all 10 there it is not needed.
    if (body_waiting && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, 11};
      if (run([&](auto done) { http::async_write(socket_, go_on, std::move(done)); })) {
        return std::nullopt;
      }
    }
    // Bytes read beyond this request stay in buffer_, which outlives the call, for the next one.
    if (run([&](auto done) { http::async_read(socket_, buffer_, parser, std::move(done)); })) {
      return std::nullopt;
    }
  }
  IncomingRequest out;
  out.keep_alive = parser.get().keep_alive();
  out.record = record_of(parser.get());
  return out;
}

// Writes the head alone; a chunked body follows through write_chunk() and ends with
// write_last_chunk().
bool Connection::write_head(const AnswerHead& head) {
  http::response<http::empty_body> res;
  set_head(res, head);
  http::response_serializer<http::empty_body> serializer{res};
  return !run([&](auto done) { http::async_write_header(socket_, serializer, std::move(done)); });
}

bool Connection::write_chunk(std::string_view bytes) {
  // The chunk only refers to the caller's bytes, which is enough because run() returns after the
  // write has ended.
  return !run([&](auto done) {
    asio::async_write(socket_, http::make_chunk(asio::buffer(bytes.data(), bytes.size())),
                      std::move(done));
  });
}

bool Connection::write_last_chunk() {
  return !run(
      [&](auto done) { asio::async_write(socket_, http::make_chunk_last(), std::move(done)); });
}

bool Connection::write_whole(const AnswerHead& head, const std::string& body, bool head_only) {
  http::response<http::string_body> res;
  set_head(res, head);
  // Set from the body even for HEAD, so the head states the length a GET would get.
  res.content_length(body.size());
  res.body() = body;
  http::response_serializer<http::string_body> serializer{res};
  if (head_only) {
    return !run([&](auto done) { http::async_write_header(socket_, serializer, std::move(done)); });
  }
  return !run([&](auto done) { http::async_write(socket_, serializer, std::move(done)); });
}

// Ends both directions but keeps the socket open; close() releases it later.
void Connection::cut() {
  error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
}

void Connection::close() {
  error_code ec;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  socket_.close(ec);
}

void Connection::cancel() {
  // Posted, so the socket is closed on the thread that runs io_ and not under an operation in
  // progress there. If nothing is running, the handler waits for the next run().
  asio::post(io_, [this] { close(); });
}

// While the watch lasts its thread runs io_, so the owner must call end_watch() before it reads or
// writes again.
void Connection::begin_watch(std::function<void()> client_gone) {
  watching_ = true;
  watcher_ = std::thread([this, client_gone = std::move(client_gone)] {
    const error_code waited = run([&](auto done) {
      // async_wait reports only an error code, while run() expects a size as well, hence the
      // adapter.
      socket_.async_wait(asio::ip::tcp::socket::wait_read,
                         [done = std::move(done)](const error_code& ec) mutable { done(ec, 0); });
    });
    bool gone = false;
    if (!waited) {
      // Readable with nothing to read is the client's end of stream; a reset is an error.
      char byte = 0;
      error_code ec;
      // Peeking leaves the byte in place for the next read_request(). A client that sends another
      // request early is therefore not taken for gone, though the watch ends there.
      socket_.receive(asio::buffer(&byte, 1), asio::socket_base::message_peek, ec);
      gone = static_cast<bool>(ec);
    }
    watching_ = false;
    if (gone) client_gone();
  });
}

void Connection::end_watch() {
  asio::post(io_, [this] {
    // If the watch ended by itself, this handler may stay queued until the next run(). By then
    // watching_ is false, so it does not cancel that later operation.
    if (!watching_) return;
    error_code ec;
    // The wait then completes with an error, which leaves gone false, so the callback is not
    // called.
    socket_.cancel(ec);
  });
  watcher_.join();
}

}  // namespace morvek::testing::detail
