#pragma once

#include <string_view>

#include "http/request.hpp"

namespace morvek::http {

// Whether the request's If-None-Match names etag (a quoted entity tag) by weak comparison, or
// is "*"; false when the header is absent or unreadable.
[[nodiscard]] bool if_none_match(const Request& r, std::string_view etag);

}  // namespace morvek::http
