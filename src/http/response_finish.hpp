#pragma once

#include <chrono>
#include <string>

#include "http/response_writer.hpp"

namespace morvek::http {

// Adds what the server adds after a handler: Content-Type by sniffing when
// none was set and the body is not empty, and Date. Content-Length is set
// afterwards, when response_message builds the message.
void finish_response(ResponseWriter& w, std::chrono::system_clock::time_point now);

// An HTTP date (IMF-fixdate): "Sun, 06 Nov 1994 08:49:37 GMT".
std::string http_date(std::chrono::system_clock::time_point t);

}  // namespace morvek::http
