#pragma once

#include <string_view>

#include "base/error.hpp"
#include "llm/detail/json_read.hpp"

namespace morvek::llm::detail {

// The error for a generation answer other than 200, from its status text and
// the body the reader has taken: the server's "error" text is added when the
// body's first value is an object holding one.
[[nodiscard]] base::Error answer_error(std::string_view status_text, FirstValueReader& reader);

}  // namespace morvek::llm::detail
