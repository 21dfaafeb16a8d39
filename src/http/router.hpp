#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace morvek::http {

// Maps exact paths to handlers, with "/" as the catch-all; every method alike.
class Router {
 public:
  void handle(std::string path, Handler handler);
  // Redirects a path that is not canonical (301), else runs its handler.
  void serve(ResponseWriter& w, const Request& r) const;

 private:
  std::vector<std::pair<std::string, Handler>> exact_;
  Handler fallback_;
};

// The canonical form of a path: no doubled slash, no "." or ".." segment,
// a trailing slash kept.
[[nodiscard]] std::string canonical_path(std::string_view path);

// Percent-encodes the bytes a URL path may not carry as they are.
[[nodiscard]] std::string escape_path(std::string_view path);

}  // namespace morvek::http
