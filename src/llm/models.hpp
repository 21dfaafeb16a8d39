#pragma once

#include <string>
#include <vector>

#include "base/cancel.hpp"
#include "base/error.hpp"

namespace morvek::llm {

// The names of the models the Ollama server at host lists, in its order. Once
// `cancel` (when given) is set, the request is abandoned with an error.
[[nodiscard]] base::Result<std::vector<std::string>> GetModelsFromHost(
    const std::string& host, const base::CancelSignal* cancel = nullptr);

}  // namespace morvek::llm
