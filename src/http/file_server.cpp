#include "http/file_server.hpp"

#include <string>

#include "base/ascii.hpp"
#include "http/if_none_match.hpp"
#include "http/response.hpp"

namespace morvek::http {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kIndexPath = "/index.html";
constexpr std::string_view kCacheForGood = "public, max-age=31536000, immutable";

// The type a file name's extension gives, or "" to leave it to sniffing.
std::string_view type_by_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (base::iequals(ext, ".html") || base::iequals(ext, ".htm")) return "text/html; charset=utf-8";
  if (base::iequals(ext, ".css")) return "text/css; charset=utf-8";
  if (base::iequals(ext, ".js")) return "text/javascript; charset=utf-8";
  return {};
}

// A redirect relative to the request, its query kept, without a body, as file servers send it.
void local_redirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.raw_query.empty()) location.append("?").append(r.raw_query);
  redirect(w, r, location, 301, RedirectBody::kNone);
}

// Labels a file whose bytes never change under its address so the browser keeps it; true when
// the browser's copy is current and the bodiless answer is complete.
bool answered_by_validator(ResponseWriter& w, const Request& r, std::string_view digest) {
  const std::string etag = "\"" + std::string(digest) + "\"";
  w.set_header("ETag", etag);
  w.set_header("Cache-Control", kCacheForGood);
  if (!if_none_match(r, etag)) return false;
  // RFC 9110, 13.1.2: a read gets "not modified", any other method "precondition failed".
  w.set_status(r.method == "GET" || r.method == "HEAD" ? 304 : 412);
  return true;
}

}  // namespace

Handler file_server(FileLookup lookup) {
  return [lookup = std::move(lookup)](ResponseWriter& w, const Request& r) {
    const std::string_view path = r.path;
    if (path == kIndexPath) return local_redirect(w, r, "./");
    const std::string_view name = path == "/" ? kIndex : path.substr(1);
    const auto file = path.back() == '/' && path != "/" ? std::nullopt : lookup(name);
    if (!file) return not_found(w);
    // The start page changes with the program under the same address. The other files are
    // pinned by the digest on the page that loads them (new bytes need a new address), so they
    // may be kept for good.
    if (name != kIndex && !file->digest.empty() && answered_by_validator(w, r, file->digest))
      return;
    if (const auto type = type_by_extension(name); !type.empty())
      w.set_header("Content-Type", type);
    w.write_static(file->bytes);
  };
}

}  // namespace morvek::http
