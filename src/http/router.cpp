/*
 * Chooses the route for a request by its decoded path. A path that is not canonical gets the
 * redirect route before any registered path is compared; otherwise an exact match wins, and the
 * fallback serves the rest. The fallback answers 404 until a handler is registered at "/".
 */
#include "http/router.hpp"

#include "http/response.hpp"

namespace morvek::http {
namespace {

// '%' and '?' are refused: in a decoded path they are literal bytes, and left bare they would read
// as an escape or the start of a query.
bool path_byte_allowed(unsigned char c) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether the path is its own canonical form, checked without building that form: the common
// case of every request.
bool is_canonical(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 1;
  // A trailing slash leaves start at the end, so no empty last segment is seen: "/a/" passes,
  // "/a//b" fails.
  while (start < path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::string canonical_path(std::string_view path) {
  std::vector<std::string_view> segments;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto segment = path.substr(start, end - start);
    if (segment == "..") {
      // A ".." at the root is dropped, so the result never climbs above "/": "/a/./b//../c/" gives
      // "/a/c/", and "/../x" gives "/x".
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto segment : segments) out.append("/").append(segment);
  const bool trailing = !path.empty() && path.back() == '/';
  if (out.empty() || trailing) out += '/';
  return out;
}

std::string escape_path(std::string_view path) { return percent_encode(path, path_byte_allowed); }

Router::Router()
    : fallback_{[](ResponseWriter& w, const Request&) { not_found(w); }, Pace::kQuick},
      to_canonical_{[](ResponseWriter& w, const Request& r) {
                      std::string location = escape_path(canonical_path(r.path));
                      // The query was never decoded, so it is appended as it came.
                      if (!r.raw_query.empty()) location.append("?").append(r.raw_query);
                      redirect(w, r, location, 301);
                    },
                    Pace::kQuick} {}

void Router::handle(std::string path, Handler handler, Pace pace) {
  if (path == "/") {
    fallback_ = Route{std::move(handler), pace};
  } else {
    exact_.emplace_back(std::move(path), Route{std::move(handler), pace});
  }
}

const Route& Router::route(const Request& r) const {
  if (!is_canonical(r.path)) return to_canonical_;
  // Paths are tried in the order added, so the first of two equal ones wins. The reference
  // returned points into the router, and a later handle() may invalidate it.
  for (const auto& [path, route] : exact_) {
    if (path == r.path) return route;
  }
  return fallback_;
}

}  // namespace morvek::http
