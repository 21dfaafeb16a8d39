#pragma once

#include <vector>

#include "site/history.hpp"

namespace morvek::testing {

// The entries of a history, oldest first, copied for a test to compare.
[[nodiscard]] std::vector<site::llmLogEntry> entries_of(const site::History& history);

}  // namespace morvek::testing
