#pragma once

#include "llm/state.hpp"

namespace morvek::testing {

// Puts the process-wide state, the active endpoint, back to how the program starts. A fixture
// that touches it holds one as its first member, so its tests start fresh and leave nothing
// behind when the whole test binary runs in one process, in any order. The history and the
// status probe's limits need no reset: they are each site's own.
class FreshState {
 public:
  FreshState() { reset(); }
  ~FreshState() { reset(); }
  FreshState(const FreshState&) = delete;
  FreshState& operator=(const FreshState&) = delete;

 private:
  static void reset() { llm::store_endpoint(llm::kDefaultHost, llm::kDefaultModel); }
};

}  // namespace morvek::testing
