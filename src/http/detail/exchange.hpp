#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "http/request.hpp"
#include "http/response.hpp"

namespace morvek::http::detail {

using RequestParser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;
using ResponseMessage = boost::beast::http::response<boost::beast::http::string_body>;

// Largest request head read; a larger one is answered 431.
inline constexpr std::size_t kHeaderLimit = 1u << 20;
// Bodies are read in pieces of at most this size, so no body is too large to drain.
inline constexpr std::size_t kBodyPiece = 64 * 1024;

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A request that never reaches a handler: its answer, after which the connection closes.
struct Refusal {
  std::string_view status_line;  // "400 Bad Request"
  std::string_view text;         // the plain-text body
};

inline constexpr Refusal kHandlerFailed{"500 Internal Server Error", "500 Internal Server Error"};
inline constexpr Refusal kNoWorker{"503 Service Unavailable", "503 Service Unavailable"};

// What reading one body takes, all known from its head.
struct BodyPlan {
  std::size_t keep = 0;     // bytes kept for the form; the rest is read and dropped
  std::size_t piece = 0;    // the piece buffer, and the room the socket is read into
  std::size_t reserve = 0;  // the share of the body budget that covers it all
};

// One request and its answer on the wire, without a transport: the transport reads the head
// and then each piece of the body into parser(), tells the exchange how each read ended, and
// sends what the exchange has to send. The steps, in order:
//   on_head → [send kContinue when continue_owed()] → start_body, (next_piece, on_piece)… →
//   parse_form → the handler → answer (or refuse) → send head_bytes() and body_bytes().
class Exchange {
 public:
  // What the transport does next.
  enum class Next {
    kClose,     // close without a word: the peer went away or broke off
    kRefuse,    // send the refusal now prepared, then close
    kReadBody,  // read (more of) the body
    kHandle,    // the request is whole: parse its form and run its handler
  };

  Exchange();

  // The parser the head and each piece of the body are read into.
  [[nodiscard]] RequestParser& parser() { return *parser_; }

  // Takes the head the parser has read; ec is how the read ended.
  [[nodiscard]] Next on_head(boost::beast::error_code ec);
  // What reading the body will take (after on_head gave kReadBody).
  [[nodiscard]] const BodyPlan& body_plan() const { return plan_; }
  // Whether a "100 Continue" is owed before the body is read.
  [[nodiscard]] bool continue_owed() const;
  // Sets aside the memory of the plan: the kept body and the piece buffer.
  void start_body();
  // Points the parser at the piece buffer before each read of the body.
  void next_piece();
  // Keeps what the read brought of a form and drops the rest; ec is how the read ended.
  [[nodiscard]] Next on_piece(boost::beast::error_code ec);

  // Bytes of the body kept for its form (before parse_form).
  [[nodiscard]] std::size_t kept_body() const { return body_.size(); }
  // Parses the form from the query and the kept body, which it consumes; the memory the
  // fields hold, as form_memory counts it.
  [[nodiscard]] std::size_t parse_form();
  [[nodiscard]] const Request& request() const { return request_; }

  // Makes the handler's answer the bytes to send; the form is let go first.
  void answer(ResponseWriter& w);
  // Makes the refusal the bytes to send; the connection closes after it.
  void refuse(const Refusal& refusal);
  // The head of the answer (or a whole refusal), and the body that follows it: none for HEAD.
  [[nodiscard]] std::string_view head_bytes() const { return head_; }
  [[nodiscard]] std::string_view body_bytes() const;
  // Whether the connection reads another request once this answer has gone.
  [[nodiscard]] bool keep_alive() const { return keep_alive_; }

 private:
  // The request is whole: the parser and the piece buffer are let go.
  Next body_done();

  std::optional<RequestParser> parser_;
  Request request_;
  bool keep_alive_ = false;
  BodyPlan plan_;
  std::string body_;
  std::unique_ptr<char[]> piece_;
  std::optional<ResponseMessage> response_;
  std::string head_;
};

// Adds what the server adds after a handler: Content-Type by sniffing when none was set
// and the body is not empty, and Date. Content-Length and Connection are the message's,
// set by response_message.
void finish_response(ResponseWriter& w, std::chrono::system_clock::time_point now);

// The message that answers the request: the handler's status, headers and body,
// with what the server adds (finish_response), Content-Length and Connection.
// The writer's body is moved out; a 1xx, 204 or 304 answer drops it.
[[nodiscard]] ResponseMessage response_message(const Request& request, ResponseWriter& w,
                                               bool keep_alive);

// The bytes of the message's status line and header fields, up to and with the
// blank line, as the message's own serializer writes them, in one piece.
[[nodiscard]] std::string response_head(const ResponseMessage& message);

// The bytes of a refusal: status line, plain-text type, Connection: close, the text.
[[nodiscard]] std::string refusal_bytes(const Refusal& refusal);

}  // namespace morvek::http::detail
