#pragma once

#include <string>

#include "http/response.hpp"

namespace morvek::testing {

// The body of a handler's answer as a client receives it: what was written, then every piece
// of a pulled rest.
[[nodiscard]] std::string whole_body(http::ResponseWriter& w);

}  // namespace morvek::testing
