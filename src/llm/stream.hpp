#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace morvek::llm {

// One object of the generation stream; the final one (Done) carries the counts.
struct OllamaGenerateResponse {
  std::string Model;
  std::string CreatedAt;  // as the server sent it
  std::string Response;   // the next piece of the answer; may be empty
  bool Done = false;
  std::int64_t PromptEvalCount = 0;
  std::int64_t EvalCount = 0;
};

// Takes each piece of the answer (meta null), then once the final record
// (chunk empty). The record lives only during the call.
using ChunkCallback =
    std::function<void(std::string_view chunk, const OllamaGenerateResponse* meta)>;

// The body of one generation request.
struct ollamaGenerateRequest {
  std::string Model;
  std::string Prompt;
  bool Stream = true;
};

// The request body: one compact object and a line feed.
std::string encode_generate_request(const ollamaGenerateRequest& request);

struct OllamaClient {
  std::string Host;   // empty: the active host
  std::string Model;  // empty: the active model

  // Sends prompt for generation and hands the answer to callback as it
  // arrives, on this thread; fills an empty Host or Model from the active
  // endpoint first. An error means the request failed or the server refused
  // it; a stream that breaks off or turns unreadable ends quietly.
  std::optional<base::Error> Stream(std::string_view prompt, const ChunkCallback& callback);
};

}  // namespace morvek::llm
