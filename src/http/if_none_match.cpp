#include "http/if_none_match.hpp"

#include "base/ascii.hpp"

namespace morvek::http {
namespace {

// One field value: a comma-separated list of entity tags, each [W/]"opaque", or "*".
bool value_names(std::string_view value, std::string_view etag) {
  std::size_t at = 0;
  for (;;) {
    at = value.find_first_not_of(" \t,", at);
    if (at == std::string_view::npos) return false;
    if (value[at] == '*') return true;
    // Weak comparison (RFC 9110, 8.8.3.2): the W/ prefix plays no part.
    if (value.substr(at, 2) == "W/") at += 2;
    if (at >= value.size() || value[at] != '"') return false;
    const auto close = value.find('"', at + 1);
    if (close == std::string_view::npos) return false;
    if (value.substr(at, close + 1 - at) == etag) return true;
    at = close + 1;
  }
}

}  // namespace

bool if_none_match(const Request& r, std::string_view etag) {
  // Repeated header lines form one list.
  for (const auto& [name, value] : r.headers) {
    if (base::iequals(name, "If-None-Match") && value_names(value, etag)) return true;
  }
  return false;
}

}  // namespace morvek::http
