/*
 * Guards one vector with a mutex, so a reader renders its own snapshot while prompts are added.
 */
#include "site/history.hpp"

namespace morvek::site {

void History::append(llmLogEntry entry) {
  std::lock_guard lock(mutex_);
  llmHistory.push_back(std::move(entry));
}

std::vector<llmLogEntry> History::copy() const {
  std::lock_guard lock(mutex_);
  return llmHistory;
}

}  // namespace morvek::site
