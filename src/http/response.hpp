#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.hpp"

namespace morvek::http {

// Buffers one answer: status, headers and body. The server core sends it after the
// handler returns, so a test can call a handler and read the answer back without a socket.
class ResponseWriter {
 public:
  // Appends the next piece of a body to `out`; false once the body is whole.
  using Pull = std::function<bool(std::string& out)>;

  void set_status(int status) { status_ = status; }
  // Replaces every earlier value of the header.
  void set_header(std::string_view name, std::string_view value);
  void remove_header(std::string_view name);
  void write(std::string_view bytes);
  // The same, taking the bytes over when they are the whole body so far.
  void write(std::string&& bytes);
  void write(const char* bytes) { write(std::string_view(bytes)); }
  // Answers with bytes that outlive the answer (a file built into the program), sent from
  // where they are rather than copied; a later write copies them first.
  void write_static(std::string_view bytes);
  // The rest of the body comes from `pull`, a piece each time the connection has taken the
  // last, so that a long answer is never held whole: it is sent chunked (to HTTP/1.0, up to
  // the close). Content sniffing reads what was written before; write at least kSniffBytes
  // of it, or the whole body, and no more after.
  void pull_rest(Pull pull) { pull_ = std::move(pull); }
  [[nodiscard]] bool pulls() const { return static_cast<bool>(pull_); }
  // The rest of the body, taken out of the writer; none when it has none.
  [[nodiscard]] Pull take_pull() { return std::exchange(pull_, Pull{}); }

  [[nodiscard]] int status() const { return status_; }
  [[nodiscard]] const HeaderList& headers() const { return headers_; }
  // The value of the named header, or "" when absent.
  [[nodiscard]] std::string_view header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
  [[nodiscard]] std::string_view body() const { return static_body_.data() ? static_body_ : body_; }

 private:
  int status_ = 200;
  HeaderList headers_;
  std::string body_;
  std::string_view static_body_;  // the body instead of body_, when set
  Pull pull_;                     // the rest of the body, after body()
};

// A plain-text answer with the status, typed as text and not to be sniffed.
void plain_text(ResponseWriter& w, int status, std::string_view text);

// The plain 404 answer: "404 page not found", typed as text, not to be sniffed.
void not_found(ResponseWriter& w);

// Whether a redirect carries a short HTML page with a link to its target, or no body at all.
enum class RedirectBody { kLink, kNone };

// The redirect answer: the status and Location (percent-encoded to visible ASCII); with kLink,
// for GET a short HTML body with a link to the target (typed as HTML for GET and HEAD) unless
// a type is set already.
void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status,
              RedirectBody body = RedirectBody::kLink);

// The reason phrase of a registered status code; "" for any other.
[[nodiscard]] std::string_view reason_phrase(int status);

// An HTTP date (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string http_date(std::chrono::system_clock::time_point t);

}  // namespace morvek::http
