#include "http/response.hpp"

#include <ctime>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/html.hpp"

namespace morvek::http {
namespace {

// A Location header carries ASCII only; other bytes go percent-encoded.
std::string escape_non_ascii(std::string_view url) {
  std::string out;
  for (const unsigned char c : url) {
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void ResponseWriter::set_header(std::string_view name, std::string_view value) {
  remove_header(name);
  headers_.emplace_back(std::string(name), std::string(value));
}

void ResponseWriter::remove_header(std::string_view name) {
  std::erase_if(headers_, [&](const auto& h) { return base::iequals(h.first, name); });
}

std::string_view ResponseWriter::header(std::string_view name) const {
  const std::string* value = find_header(headers_, name);
  return value ? std::string_view(*value) : std::string_view();
}

bool ResponseWriter::has_header(std::string_view name) const {
  return find_header(headers_, name) != nullptr;
}

void not_found(ResponseWriter& w) {
  w.set_header("Content-Type", "text/plain; charset=utf-8");
  w.set_header("X-Content-Type-Options", "nosniff");
  w.set_status(404);
  w.write("404 page not found\n");
}

void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
  const std::string target = escape_non_ascii(location);
  w.set_header("Location", target);
  const bool typed = !w.has_header("Content-Type");
  if (typed && (r.method == "GET" || r.method == "HEAD")) {
    w.set_header("Content-Type", "text/html; charset=utf-8");
  }
  w.set_status(status);
  if (typed && r.method == "GET") {
    w.write(
        fmt::format("<a href=\"{}\">{}</a>.\n", base::html_escape(target), reason_phrase(status)));
  }
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "";
  }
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
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace morvek::http
