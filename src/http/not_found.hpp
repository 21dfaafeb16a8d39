#pragma once

#include "http/response_writer.hpp"

namespace morvek::http {

// The plain 404 answer: "404 page not found", typed as text, not to be sniffed.
void not_found(ResponseWriter& w);

}  // namespace morvek::http
