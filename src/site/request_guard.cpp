#include "site/request_guard.hpp"

#include <algorithm>
#include <optional>

#include <boost/asio/ip/address.hpp>

#include "base/ascii.hpp"
#include "base/host_name.hpp"

namespace morvek::site {
namespace {

// Parts of the value they were split from, as sent: names compare without case.
struct HostPort {
  std::string_view host;  // brackets of an IPv6 literal kept
  std::string_view port;  // "" when absent
};

[[nodiscard]] bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Splits "host[:port]" or "[v6][:port]"; none when malformed.
[[nodiscard]] std::optional<HostPort> split_host_port(std::string_view value) {
  HostPort out;
  std::string_view rest;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = value.substr(0, close + 1);
    rest = value.substr(close + 1);
  } else {
    const auto colon = value.find(':');
    out.host = value.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view{} : value.substr(colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':' || !all_digits(rest.substr(1))) return std::nullopt;
    out.port = rest.substr(1);
  }
  return out;
}

// Four decimal parts of at most three digits, each up to 255: nothing a
// resolver could read another way (no hex, octal or short forms).
[[nodiscard]] bool is_ipv4_literal(std::string_view host) {
  int dots = 0, digits = 0, value = 0;
  for (const char c : host) {
    if (c == '.') {
      if (digits == 0 || ++dots > 3) return false;
      digits = value = 0;
      continue;
    }
    if (c < '0' || c > '9' || ++digits > 3) return false;
    value = value * 10 + (c - '0');
    if (value > 255) return false;
  }
  return dots == 3 && digits > 0;
}

[[nodiscard]] bool is_ip_literal(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    boost::system::error_code ec;
    boost::asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
    return !ec;
  }
  return is_ipv4_literal(host);
}

void forbid(http::ResponseWriter& w, std::string_view why) { http::plain_text(w, 403, why); }

// The port a URL or Host means when it names none.
[[nodiscard]] std::string_view effective_port(std::string_view port, std::string_view scheme) {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

[[nodiscard]] bool origin_matches_host(std::string_view origin, std::string_view host_header) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = base::ascii_lower(origin.substr(0, sep));
  const auto origin_hp = split_host_port(origin.substr(sep + 3));
  const auto host_hp = split_host_port(host_header);
  if (!origin_hp || !host_hp || origin_hp->host.empty()) return false;
  return base::iequals(origin_hp->host, host_hp->host) &&
         effective_port(origin_hp->port, scheme) == effective_port(host_hp->port, "http");
}

}  // namespace

bool host_allowed(std::string_view host_header, std::string_view machine_name) {
  const auto hp = split_host_port(host_header);
  if (!hp || hp->host.empty()) return false;
  std::string_view host = hp->host;
  if (host.back() == '.') host.remove_suffix(1);  // a fully qualified name names the same host
  if (is_ip_literal(host) || base::iequals(host, "localhost") ||
      base::iends_with(host, ".localhost")) {
    return true;
  }
  if (machine_name.empty() || !base::istarts_with(host, machine_name)) return false;
  const std::string_view suffix = host.substr(machine_name.size());
  return suffix.empty() || base::iequals(suffix, ".local");
}

bool same_site(const http::Request& r) {
  if (const auto site = r.header("Sec-Fetch-Site"); r.has_header("Sec-Fetch-Site")) {
    return site == "same-origin" || site == "none";
  }
  if (r.has_header("Origin")) return origin_matches_host(r.header("Origin"), r.host);
  return true;
}

http::Dispatch with_host_check(http::Dispatch next) {
  const http::Route forbidden{[](http::ResponseWriter& w, const http::Request&) {
                                forbid(w, "403 Forbidden: host not allowed\n");
                              },
                              http::Pace::kQuick};
  return [next = std::move(next), machine = base::machine_host_name(),
          forbidden](const http::Request& r) -> const http::Route& {
    // HTTP/1.0 may name no host; such a request cannot come from a rebound name.
    if (!r.host.empty() && !host_allowed(r.host, machine)) return forbidden;
    return next(r);
  };
}

http::Handler same_site_only(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    if (!same_site(r)) return forbid(w, "403 Forbidden: cross-site request refused\n");
    next(w, r);
  };
}

}  // namespace morvek::site
