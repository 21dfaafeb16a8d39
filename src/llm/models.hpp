#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"

namespace morvek::llm {

// The names of the models the Ollama server at host lists, in its order.
[[nodiscard]] base::Result<std::vector<std::string>> GetModelsFromHost(const std::string& host);

}  // namespace morvek::llm
