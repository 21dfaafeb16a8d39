#pragma once

#include "http_client/client.hpp"
#include "llm/state.hpp"
#include "site/history.hpp"

namespace morvek::site {

// The status probe's time limits: 3 s to connect, 5 s in all.
inline constexpr http_client::ClientLimits kStatusProbeLimits{.connect_ms = 3000, .total_ms = 5000};

// What the console's routes share for the life of the site built with it: the active
// endpoint, the history, and the status probe's limits.
struct ConsoleState {
  llm::ActiveEndpoint endpoint;
  History history;
  // Fixed before the site serves: the status handler reads it without a lock.
  http_client::ClientLimits status_probe_limits = kStatusProbeLimits;
};

}  // namespace morvek::site
