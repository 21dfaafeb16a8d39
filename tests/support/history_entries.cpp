/*
 * Copies a history's view into a vector and reverses it, because the view starts with the newest
 * entry.
 */
#include "support/history_entries.hpp"

#include <algorithm>

namespace morvek::testing {

std::vector<site::llmLogEntry> entries_of(const site::History& history) {
  const site::HistoryView view = history.view();
  std::vector<site::llmLogEntry> entries(view.begin(), view.end());
  std::reverse(entries.begin(), entries.end());
  return entries;
}

}  // namespace morvek::testing
