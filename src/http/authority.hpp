#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvek::http {

// An authority as a request names it: uri-host [ ":" port ] (RFC 9112 §3.2, RFC 3986 §3.2),
// with no userinfo. The one reader of it: the request's Host line and absolute target, and
// an Origin the site compares with them.
struct Authority {
  std::string host;  // as sent: names compare without case; an IP-literal keeps its brackets
  std::string port;  // its digits as sent; "" when none is written

  [[nodiscard]] bool empty() const { return host.empty(); }
  // host [ ":" port ], as it was read.
  [[nodiscard]] std::string text() const { return port.empty() ? host : host + ":" + port; }
};

// The authority the text is, whole; none when it is not one (an empty host among others: an
// "http" URI must have one, RFC 9110 §4.2.1).
[[nodiscard]] std::optional<Authority> read_authority(std::string_view text);

// Whether the text is an IP-literal, "[" IPv6address / IPvFuture "]" (RFC 3986 §3.2.2): an
// address in brackets, never a name.
[[nodiscard]] bool is_ip_literal(std::string_view text);

}  // namespace morvek::http
