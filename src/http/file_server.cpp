#include "http/file_server.hpp"

#include <string>

#include "http/not_found.hpp"

namespace morvek::http {
namespace {

constexpr std::string_view kIndex = "index.html";
constexpr std::string_view kIndexPath = "/index.html";

// The type a file name's extension gives, or "" to leave it to sniffing.
std::string_view type_by_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  const auto ext = dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
  if (iequals(ext, ".html") || iequals(ext, ".htm")) return "text/html; charset=utf-8";
  if (iequals(ext, ".css")) return "text/css; charset=utf-8";
  if (iequals(ext, ".js")) return "text/javascript; charset=utf-8";
  return {};
}

// A redirect relative to the request, without a body, as file servers send it.
void local_redirect(ResponseWriter& w, const Request& r, std::string location) {
  if (!r.raw_query.empty()) location.append("?").append(r.raw_query);
  w.set_header("Location", location);
  w.set_status(301);
}

}  // namespace

Handler file_server(FileLookup lookup) {
  return [lookup = std::move(lookup)](ResponseWriter& w, const Request& r) {
    const std::string_view path = r.path;
    if (path == kIndexPath) return local_redirect(w, r, "./");
    const std::string_view name = path == "/" ? kIndex : path.substr(1);
    const auto bytes = path.back() == '/' && path != "/" ? std::nullopt : lookup(name);
    if (!bytes) return not_found(w);
    if (const auto type = type_by_extension(name); !type.empty()) w.set_header("Content-Type", type);
    w.write(*bytes);
  };
}

}  // namespace morvek::http
