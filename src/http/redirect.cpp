/*
 * Answers a request with a redirect. The location is escaped once, and that result feeds both the
 * Location header and, HTML-escaped on top, the link in the body. When the caller has already set
 * a Content-Type, neither a type nor a body is written here.
 */
#include "http/redirect.hpp"

#include <fmt/format.h>

#include "base/html.hpp"

namespace morvek::http {
namespace {

// A Location header carries ASCII only; other bytes go percent-encoded.
std::string escape_non_ascii(std::string_view url) {
  std::string out;
  for (const unsigned char c : url) {
    // A '%' passes through, so escapes already in the URL are not doubled: "/a b%20c" becomes
    // "/a%20b%20c".
    if (c >= 0x80 || c <= 0x20 || c == 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string_view status_text(int status) {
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

void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status) {
  const std::string target = escape_non_ascii(location);
  w.set_header("Location", target);
  // Must be read before the type is set below, which would make it false.
  const bool typed = !w.has_header("Content-Type");
  if (typed && (r.method == "GET" || r.method == "HEAD")) {
    w.set_header("Content-Type", "text/html; charset=utf-8");
  }
  w.set_status(status);
  if (typed && r.method == "GET") {
    w.write(
        fmt::format("<a href=\"{}\">{}</a>.\n", base::html_escape(target), status_text(status)));
  }
}

}  // namespace morvek::http
