#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "http/detail/refusal.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace morvek::http::detail {

// The one place an answer becomes bytes: from a ResponseWriter to its head on the wire.

// The answer to a request the server refuses before (or instead of) its handler: the
// refusal's status and text, typed as plain text. It ends the connection and goes out as
// written.
[[nodiscard]] ResponseWriter refusal_answer(Refusal refusal);

// Adds what the server adds to a handler's answer: Content-Type by sniffing when none was set
// and the body is not empty.
void finish_answer(ResponseWriter& w);

// The Date value of an answer sent at `now`, formatted once a second on each thread.
[[nodiscard]] std::string_view answer_date(std::chrono::system_clock::time_point now);

// Whether the answer carries a body and its length: not a 1xx, 204 or 304.
[[nodiscard]] bool may_have_body(int status);

// Appends to `out` the head of a handler's finished answer: status line, the writer's
// headers, Date unless `date` is empty, Connection as keep_alive needs it for the version,
// where a body may be its Content-Length (or, for a pulled body, Transfer-Encoding: chunked
// to HTTP/1.1), the blank line.
void append_answer_head(std::string& out, const ResponseWriter& w, int version, bool keep_alive,
                        std::string_view date);

// Appends to `out` the head of a refusal, as written: its status line, its headers, the
// blank line.
void append_refusal_head(std::string& out, const ResponseWriter& w);

}  // namespace morvek::http::detail
