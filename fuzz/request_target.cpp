// The request target and path canonicalisation: the canonical path is
// canonical (no "." or ".." segment, no "//", unchanged when canonicalised
// again), a path that needs no change reaches its handler, and any other is
// redirected to a Location that reads back as the canonical path.

#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "http/detail/request_grammar.hpp"
#include "http/detail/request_parser.hpp"
#include "http/request.hpp"
#include "http/router.hpp"

namespace {
using namespace morvek::http;

// Said without the canonicaliser: a doubled slash, or a "." or ".." segment.
bool needs_change(std::string_view path) {
  if (path.find("//") != std::string_view::npos) return true;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "." || segment == "..") return true;
    start = end + 1;
  }
  return false;
}

bool is_canonical_shape(std::string_view path) {
  return !path.empty() && path.front() == '/' && !needs_change(path);
}

// A header value stays on its line: printable ASCII only.
bool is_plain_ascii(std::string_view text) {
  for (const char c : text) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const auto target = detail::read_target(raw, "GET");
  if (!target || target->form == detail::TargetForm::kAsterisk) return 0;
  FUZZ_CHECK(!target->path.empty() && target->path.front() == '/');

  const std::string canonical = canonical_path(target->path);
  FUZZ_CHECK(is_canonical_shape(canonical));
  FUZZ_CHECK(canonical_path(canonical) == canonical);
  FUZZ_CHECK(needs_change(target->path) == (canonical != target->path));

  Router router;
  std::string served;
  router.handle(
      "/", [&](ResponseWriter&, const Request& r) { served = r.path; }, morvek::http::Pace::kQuick);
  Request request;
  request.method = "GET";
  request.path = target->path;
  request.raw_query = std::string(target->raw_query);
  ResponseWriter w;
  router.route(request).handler(w, request);
  if (canonical == target->path) {
    FUZZ_CHECK(w.status() == 200 && served == target->path && !w.has_header("Location"));
    return 0;
  }
  FUZZ_CHECK(w.status() == 301 && served.empty());
  const std::string_view location = w.header("Location");
  FUZZ_CHECK(is_plain_ascii(location));
  const auto followed = detail::read_target(location, "GET");
  FUZZ_CHECK(followed && followed->path == canonical);
  return 0;
}
