#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace morvek::site {

// One prompt and its answer, once the answer is complete.
struct llmLogEntry {
  std::string Model;
  std::string Prompt;
  std::string Answer;
  std::chrono::system_clock::time_point Timestamp;
  std::int64_t PromptTokens = 0;
  std::int64_t AnswerTokens = 0;
};

// The completed prompts of one site, in the order they completed; shared by its workers.
class History {
 public:
  // Appends one entry.
  void append(llmLogEntry entry);
  // A copy of the entries in stored order, oldest first.
  [[nodiscard]] std::vector<llmLogEntry> copy() const;

 private:
  mutable std::mutex mutex_;  // held only to copy or append
  std::vector<llmLogEntry> llmHistory;
};

}  // namespace morvek::site
