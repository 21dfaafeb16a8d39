#include "http/router.hpp"

#include <fmt/format.h>

#include "http/response.hpp"

namespace morvek::http {
namespace {

bool path_byte_allowed(unsigned char c) {
  static constexpr std::string_view kAllowed = "-._~!$&'()*+,;=:@/";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         kAllowed.find(static_cast<char>(c)) != std::string_view::npos;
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

std::string escape_path(std::string_view path) {
  std::string out;
  for (const unsigned char c : path) {
    if (path_byte_allowed(c)) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

void Router::handle(std::string path, Handler handler) {
  if (path == "/") {
    fallback_ = std::move(handler);
  } else {
    exact_.emplace_back(std::move(path), std::move(handler));
  }
}

void Router::serve(ResponseWriter& w, const Request& r) const {
  if (const std::string canonical = canonical_path(r.path); canonical != r.path) {
    std::string location = escape_path(canonical);
    if (!r.raw_query.empty()) location.append("?").append(r.raw_query);
    redirect(w, r, location, 301);
    return;
  }
  for (const auto& [path, handler] : exact_) {
    if (path == r.path) return handler(w, r);
  }
  if (fallback_) return fallback_(w, r);
  not_found(w);
}

}  // namespace morvek::http
