#pragma once

#include <optional>
#include <string>

#include "http/body_budget.hpp"
#include "http/handler.hpp"

namespace morvek::http::detail {

// Reads the request's form from its body and the query, then runs the handler on it; none
// when the handler fails (or the form is too large for memory), which takes only its own
// connection down. The reservation shrinks to what the fields hold, and the fields are let go
// with the request.
[[nodiscard]] std::optional<ResponseWriter> run_handler(const Handler& handler, Request& request,
                                                        std::string body,
                                                        BodyBudget::Reservation& reservation);

}  // namespace morvek::http::detail
