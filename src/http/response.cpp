/*
 * Builds an answer in memory and offers ready-made ones for plain text, 404 and redirects. A body
 * lives either in an owned string or as a view of static bytes; a non-null data pointer in the
 * view, not its length, says which. The write methods keep that choice consistent, turning the
 * view into owned bytes as soon as more must follow it. The ready-made answers go through the same
 * public setters a handler uses, so headers set earlier under other names stay.
 */
#include "http/response.hpp"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/html.hpp"

namespace morvek::http {
namespace {

// A Location header carries visible ASCII only; other bytes go percent-encoded.
bool stays_in_location(unsigned char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

void ResponseWriter::set_header(std::string_view name, std::string_view value) {
  // Names compare without regard to case, so setting "content-type" replaces "Content-Type"; the
  // new field goes to the end of the list.
  remove_header(name);
  if (headers_.empty()) headers_.reserve(8);  // room for a typical answer's, at once
  headers_.emplace_back(std::string(name), std::string(value));
}

void ResponseWriter::write(std::string_view bytes) {
  // The exchange resets the view to null, which makes body() read body_ again; without it the
  // appended bytes would never show.
  if (static_body_.data()) body_.assign(std::exchange(static_body_, {}));
  body_.append(bytes);
}

void ResponseWriter::write(std::string&& bytes) {
  // Bytes already present must stay in front, so the string is then appended; it is passed as a
  // view because calling with the string itself would pick this overload again.
  if (static_body_.data() || !body_.empty()) return write(std::string_view(bytes));
  body_ = std::move(bytes);
}

void ResponseWriter::write_static(std::string_view bytes) {
  if (static_body_.data() || !body_.empty()) return write(bytes);
  // A default view has a null pointer, which would read as "no static body"; the empty literal has
  // a non-null one, so even an empty static body counts as set.
  static_body_ = bytes.data() ? bytes : std::string_view("");
}

void ResponseWriter::remove_header(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return base::iequals(h.first, name); });
}

std::string_view ResponseWriter::header(std::string_view name) const {
  // The view returned points into headers_, so it holds only until the headers change.
  const std::string* value = find_header(headers_, name);
  return value ? std::string_view(*value) : std::string_view();
}

bool ResponseWriter::has_header(std::string_view name) const {
  return find_header(headers_, name) != nullptr;
}

void plain_text(ResponseWriter& w, int status, std::string_view text) {
  w.set_header("Content-Type", "text/plain; charset=utf-8");
  w.set_header("X-Content-Type-Options", "nosniff");
  w.set_status(status);
  w.write(text);
}

void not_found(ResponseWriter& w) { plain_text(w, 404, "404 page not found\n"); }

void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status,
              RedirectBody body) {
  // '%' is visible ASCII and stays, so a location already escaped is not escaped twice: "/a b" and
  // "/a%20b" both give "/a%20b".
  const std::string target = percent_encode(location, stays_in_location);
  w.set_header("Location", target);
  // A type set already is the caller's answer: no page of ours goes with it.
  const bool link = body == RedirectBody::kLink && !w.has_header("Content-Type");
  // HEAD gets the type that GET would, but no body; other methods get neither.
  if (link && (r.method == "GET" || r.method == "HEAD")) {
    w.set_header("Content-Type", "text/html; charset=utf-8");
  }
  w.set_status(status);
  if (link && r.method == "GET") {
    // Percent-encoding leaves quotes, '&' and '<' as they are, so the target still needs HTML
    // escaping inside the attribute.
    w.write(
        fmt::format("<a href=\"{}\">{}</a>.\n", base::html_escape(target), reason_phrase(status)));
  }
}

std::string_view reason_phrase(int status) {
  // One table for every answer written, the server's own refusals included.
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear scan over the table; a code not listed, such as 299, falls through to the empty
  // phrase.
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return phrase;
  }
  return "";
}

std::string http_date(std::chrono::system_clock::time_point t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  // The names come from the tables above, so the locale cannot change them; tm_year counts from
  // 1900, so 94 prints as 1994.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace morvek::http
