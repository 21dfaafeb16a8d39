#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/handler.hpp"

namespace morvek::http {

// Maps exact paths to routes, with "/" as the catch-all; every method alike. A path that is
// not canonical is redirected (301) to its canonical form.
class Router {
 public:
  Router();
  // Adds the route at the exact path ("/" for every path no other route has).
  void handle(std::string path, Handler handler, Pace pace);
  // The route that serves the request: the redirect to its canonical path, the route at its
  // path, the catch-all, or not-found.
  [[nodiscard]] const Route& route(const Request& r) const;

 private:
  std::vector<std::pair<std::string, Route>> exact_;
  Route fallback_;
  Route to_canonical_;
};

// The canonical form of a path: no doubled slash, no "." or ".." segment,
// a trailing slash kept.
[[nodiscard]] std::string canonical_path(std::string_view path);

// Percent-encodes the bytes a URL path may not carry as they are.
[[nodiscard]] std::string escape_path(std::string_view path);

}  // namespace morvek::http
