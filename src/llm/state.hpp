#pragma once

#include <mutex>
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

// The server and model the console works with, from the built-in defaults until a selection
// changes them. One lock for the pair, so a reader never sees the host of one selection beside
// the model of another; held only to copy or replace.
class ActiveEndpoint {
 public:
  // Both values, read in one locked step.
  [[nodiscard]] Endpoint read() const;
  // The active host (ActiveHost).
  [[nodiscard]] std::string host() const;
  // The active model (ActiveModel).
  [[nodiscard]] std::string model() const;
  // Replaces the host, the model or both in one locked step; a value left out stays. The
  // caller keeps empty values away.
  void store(std::optional<std::string> host, std::optional<std::string> model);

 private:
  mutable std::mutex mutex_;
  std::string ActiveHost = kDefaultHost;
  std::string ActiveModel = kDefaultModel;
};

}  // namespace morvek::llm
