/*
 * Turns a ResponseWriter into the status line and headers sent ahead of its body; the body bytes
 * are left to the caller. For a handler's answer, finish_answer must run before
 * append_answer_head, which writes the headers as they then stand. A refusal gets its own head,
 * with no Date or length added.
 */
#include "http/detail/answer.hpp"

#include <array>
#include <charconv>

#include "base/ascii.hpp"
#include "http/sniff.hpp"

namespace morvek::http::detail {
namespace {

void append_status_line(std::string& head, int version, int status) {
  head.append("HTTP/1.");
  head.push_back(version >= 11 ? '1' : '0');
  head.push_back(' ');
  std::array<char, 8> digits{};
  const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), status).ptr;
  head.append(digits.data(), end).push_back(' ');
  head.append(reason_phrase(status)).append("\r\n");
}

void append_headers(std::string& head, const HeaderList& headers) {
  for (const auto& [name, value] : headers)
    head.append(name).append(": ").append(value).append("\r\n");
}

}  // namespace

// The view points into this thread's own text, so it holds only until a call in another second
// rewrites it. Times of 5.1 s and 5.9 s both count as second 5 and share one formatting.
std::string_view answer_date(std::chrono::system_clock::time_point now) {
  thread_local std::chrono::seconds::rep second = -1;
  thread_local std::string text;
  const auto this_second =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  if (this_second != second) {
    text = http_date(now);
    second = this_second;
  }
  return text;
}

ResponseWriter refusal_answer(Refusal refusal) {
  ResponseWriter w;
  w.set_status(refusal_status(refusal));
  w.set_header("Content-Type", "text/plain; charset=utf-8");
  w.set_header("Connection", "close");
  w.write(refusal_text(refusal));
  return w;
}

void finish_answer(ResponseWriter& w) {
  // A pulled body is sniffed only by what was written before the pull; with nothing written, no
  // type is added.
  if (!w.has_header("Content-Type") && !w.body().empty()) {
    w.set_header("Content-Type", sniff_content_type(w.body()));
  }
}

bool may_have_body(int status) { return status / 100 != 1 && status != 204 && status != 304; }

void append_answer_head(std::string& head, const ResponseWriter& w, int version, bool keep_alive,
                        std::string_view date) {
  append_status_line(head, version, w.status());
  append_headers(head, w.headers());
  if (!date.empty()) head.append("Date: ").append(date).append("\r\n");
  // HTTP/1.1 keeps a connection unless told otherwise; HTTP/1.0 closes it unless told.
  if (version >= 11 && !keep_alive) head.append("Connection: close\r\n");
  if (version < 11 && keep_alive) head.append("Connection: keep-alive\r\n");
  if (may_have_body(w.status()) && w.pulls()) {
    // Its length is not known first: HTTP/1.1 frames it in chunks, HTTP/1.0 ends it by the close.
    if (version >= 11) head.append("Transfer-Encoding: chunked\r\n");
  } else if (may_have_body(w.status())) {
    // A 64-bit size has at most 20 digits, so 24 are enough. HEAD also gets the length of the body
    // it is not sent.
    std::array<char, 24> digits{};
    const auto end =
        std::to_chars(digits.data(), digits.data() + digits.size(), w.body().size()).ptr;
    head.append("Content-Length: ").append(digits.data(), end).append("\r\n");
  }
  head.append("\r\n");
}

void append_refusal_head(std::string& head, const ResponseWriter& w) {
  // The version is fixed, since a refusal can come before the request's own is known.
  append_status_line(head, 11, w.status());
  append_headers(head, w.headers());
  head.append("\r\n");
}

}  // namespace morvek::http::detail
