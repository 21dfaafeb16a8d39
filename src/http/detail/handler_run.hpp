#pragma once

#include <optional>
#include <string>

#include "http/handler.hpp"
#include "http/memory_budget.hpp"

namespace morvek::http::detail {

// Reads the request's form from its body and the query, then runs the handler on it; none
// when the handler fails (or the form is too large for memory), which takes only its own
// connection down. Once the fields are read, the share shrinks to `rest` (what the connection
// holds beside its body) and what the fields hold; they are let go with the request.
[[nodiscard]] std::optional<ResponseWriter> run_handler(const Handler& handler, Request& request,
                                                        std::string body,
                                                        MemoryBudget::Share& share,
                                                        std::size_t rest);

}  // namespace morvek::http::detail
