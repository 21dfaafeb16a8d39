#include "site/request_guard.hpp"

#include "base/ascii.hpp"
#include "base/host_name.hpp"

namespace morvek::site {
namespace {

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

// An address, not a name: four decimal parts, or an IP-literal in brackets.
[[nodiscard]] bool is_address(std::string_view host) {
  return is_ipv4_literal(host) || http::is_ip_literal(host);
}

void forbid(http::ResponseWriter& w, std::string_view why) { http::plain_text(w, 403, why); }

// The port a URL or Host means when it names none.
[[nodiscard]] std::string_view effective_port(std::string_view port, std::string_view scheme) {
  if (!port.empty()) return port;
  return scheme == "https" ? "443" : "80";
}

// serialized-origin = scheme "://" host [ ":" port ] (RFC 6454 §6.2), read by the same reader
// of an authority as the request's own.
[[nodiscard]] bool origin_matches_host(std::string_view origin, const http::Authority& host) {
  const auto sep = origin.find("://");
  if (sep == std::string_view::npos) return false;
  const std::string scheme = base::ascii_lower(origin.substr(0, sep));
  const auto from = http::read_authority(origin.substr(sep + 3));
  if (!from || host.empty()) return false;
  return base::iequals(from->host, host.host) &&
         effective_port(from->port, scheme) == effective_port(host.port, "http");
}

}  // namespace

bool host_allowed(const http::Authority& authority, std::string_view machine_name) {
  std::string_view host = authority.host;
  if (host.empty()) return false;
  if (host.back() == '.') host.remove_suffix(1);  // a fully qualified name names the same host
  if (is_address(host) || base::iequals(host, "localhost") ||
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
  if (r.has_header("Origin")) return origin_matches_host(r.header("Origin"), r.authority);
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
    if (!r.authority.empty() && !host_allowed(r.authority, machine)) return forbidden;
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
