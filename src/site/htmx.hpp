#pragma once

#include "http/request.hpp"

namespace morvek::site {

// A request sent by htmx: its first HX-Request value is exactly "true".
[[nodiscard]] inline bool is_htmx_request(const http::Request& r) {
  return r.header("HX-Request") == "true";
}

}  // namespace morvek::site
