/*
 * Splits a text into host and port and accepts it only when both fit the grammar. read_authority
 * finds the host's end, checks the port, then hands a bracketed host to is_ip_literal and any
 * other to is_reg_name. The parts are copied out as written, with no case folding or
 * percent-decoding.
 */
#include "http/authority.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <boost/asio/ip/address_v6.hpp>

#include "base/ascii.hpp"

namespace morvek::http {
namespace {

// unreserved / sub-delims (RFC 3986 §2.2, §2.3): a reg-name's bytes besides pct-encoded.
constexpr std::array<bool, 256> kNameChars = base::alnum_and("-._~!$&'()*+,;=");

bool is_name_char(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// True for an empty text as well, so a missing port passes, and so does a bare ':' after the host.
bool is_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// reg-name = *( unreserved / pct-encoded / sub-delims ) (RFC 3986 §3.2.2).
bool is_reg_name(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Both digits must lie inside the text: in "a%4" the '%' is at 1, and 1 + 2 reaches the size
      // 3, so it is refused before s[3] is read.
      if (i + 2 >= s.size() || base::hex_value(s[i + 1]) < 0 || base::hex_value(s[i + 2]) < 0)
        return false;
      i += 2;
    } else if (!is_name_char(s[i])) {
      return false;
    }
  }
  return true;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ) (RFC 3986 §3.2.2).
bool is_ip_future(std::string_view s) {
  if (!s.starts_with('v') && !s.starts_with('V')) return false;
  const auto dot = s.find('.');
  // A dot at 1 leaves no version digits, as in "v.x"; a dot at the end leaves nothing after it.
  if (dot == std::string_view::npos || dot == 1 || dot + 1 == s.size()) return false;
  const auto version = s.substr(1, dot - 1);
  const auto rest = s.substr(dot + 1);
  return std::all_of(version.begin(), version.end(),
                     [](char c) { return base::hex_value(c) >= 0; }) &&
         std::all_of(rest.begin(), rest.end(), [](char c) { return c == ':' || is_name_char(c); });
}

// IPv6address (RFC 3986 §3.2.2); a zone ("%eth0") is no part of it.
bool is_ipv6_address(std::string_view s) {
  // Tested first because make_address_v6 itself accepts a scope after '%'.
  if (s.find('%') != std::string_view::npos) return false;
  boost::system::error_code ec;
  boost::asio::ip::make_address_v6(std::string(s), ec);
  return !ec;
}

}  // namespace

bool is_ip_literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  const auto inside = text.substr(1, text.size() - 2);
  return is_ipv6_address(inside) || is_ip_future(inside);
}

std::optional<Authority> read_authority(std::string_view text) {
  // A reg-name holds no ':', an IP-literal ends at its ']': what follows is the port.
  const auto host_end = text.starts_with('[') ? text.find(']') + 1 : text.find(':');
  // For "[::1]:80" host_end is 5. With no ']' npos + 1 wraps to 0, so the whole text lands in port
  // and is refused for its leading '['. With no ':' in a plain name, npos makes the host the whole
  // text.
  const auto host = text.substr(0, host_end);
  auto port = host_end == std::string_view::npos ? std::string_view() : text.substr(host_end);
  if (!port.empty()) {
    if (port.front() != ':') return std::nullopt;
    port.remove_prefix(1);
  }
  if (host.empty() || !is_digits(port)) return std::nullopt;
  if (host.front() == '[' ? !is_ip_literal(host) : !is_reg_name(host)) return std::nullopt;
  return Authority{std::string(host), std::string(port)};
}

}  // namespace morvek::http
