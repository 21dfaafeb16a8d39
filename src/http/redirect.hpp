#pragma once

#include <string>
#include <string_view>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace morvek::http {

// The standard redirect answer: Location, and for GET a short HTML body with
// a link to the target (typed as HTML for GET and HEAD).
void redirect(ResponseWriter& w, const Request& r, std::string_view location, int status);

// The reason phrase of the status codes this server sends.
std::string_view status_text(int status);

}  // namespace morvek::http
