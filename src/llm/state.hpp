#pragma once

#include <optional>
#include <string>

namespace morvek::llm {

// The Ollama server the console talks to before any selection; also the
// placeholder of the model picker's host field.
inline constexpr const char* kDefaultHost = "http://127.0.0.1:11434";
inline constexpr const char* kDefaultModel = "mistral:7b";

// The active host and model, copied together.
struct Endpoint {
  std::string host;   // ActiveHost
  std::string model;  // ActiveModel
};

// Both values of the active endpoint, read in one locked step.
[[nodiscard]] Endpoint read_endpoint();
// The active host (ActiveHost).
[[nodiscard]] std::string read_active_host();
// The active model (ActiveModel).
[[nodiscard]] std::string read_active_model();
// Replaces the host, the model or both in one locked step; a value left out
// stays. The caller keeps empty values away.
void store_endpoint(std::optional<std::string> host, std::optional<std::string> model);

}  // namespace morvek::llm
