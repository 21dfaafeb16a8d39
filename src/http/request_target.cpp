/*
 * Splits a request target into a decoded path and a raw query. The authority of an absolute-form
 * target is dropped first; what remains must start with '/', so the empty view returned for a
 * target without a path ends as none.
 */
#include "http/request_target.hpp"

#include "http/form.hpp"

namespace morvek::http {
namespace {

// An absolute-form target ("http://host/p?q") carries the path after its authority.
std::string_view strip_authority(std::string_view target) {
  const auto scheme_end = target.find("://");
  if (target.empty() || target.front() == '/' || scheme_end == std::string_view::npos) {
    return target;
  }
  const auto path_start = target.find_first_of("/?", scheme_end + 3);
  if (path_start == std::string_view::npos) return "/";
  if (target[path_start] == '?') return {};  // "http://h?q" has no path to serve
  return target.substr(path_start);
}

}  // namespace

std::optional<Target> parse_target(std::string_view target) {
  target = strip_authority(target);
  if (target.empty() || target.front() != '/') return std::nullopt;
  Target out;
  std::string_view raw_path = target;
  // Splitting comes before decoding, so "%3F" in the path becomes a literal '?' and does not start
  // the query.
  if (const auto q = target.find('?'); q != std::string_view::npos) {
    raw_path = target.substr(0, q);
    out.raw_query = std::string(target.substr(q + 1));
  }
  if (!percent_decode(raw_path, out.path, false)) return std::nullopt;
  return out;
}

}  // namespace morvek::http
