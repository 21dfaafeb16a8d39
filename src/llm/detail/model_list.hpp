#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "llm/detail/json_read.hpp"

namespace morvek::llm::detail {

// The model names of a tags answer whose whole body the reader has taken, in
// the server's order; else the JSON parsing error.
[[nodiscard]] base::Result<std::vector<std::string>> read_model_names(FirstValueReader& reader);

}  // namespace morvek::llm::detail
