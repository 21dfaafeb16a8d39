#pragma once

#include "llm/state.hpp"
#include "server/handlers_llm.hpp"

namespace morvek::testing {

// Puts the process-wide state back to how the program starts: the active endpoint, the
// history, the status probe's time limits. A fixture that touches any of them holds one as
// its first member, so its tests start fresh and leave nothing behind when the whole test
// binary runs in one process, in any order.
class FreshState {
 public:
  FreshState() { reset(); }
  ~FreshState() { reset(); }
  FreshState(const FreshState&) = delete;
  FreshState& operator=(const FreshState&) = delete;

 private:
  static void reset() {
    llm::store_endpoint(llm::kDefaultHost, llm::kDefaultModel);
    server::reset_history();
    server::set_status_probe_limits(server::kStatusProbeLimits);
  }
};

}  // namespace morvek::testing
