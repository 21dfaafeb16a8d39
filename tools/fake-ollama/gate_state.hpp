#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "fake_ollama/fake_ollama.hpp"

namespace morvek::testing {

// What the copies of one Gate share.
struct Gate::State {
  std::mutex mu;
  std::condition_variable changed;  // opened, reached, or told to look at a stop flag
  bool open = false;
  std::size_t reached = 0;

  // Counts one arrival and waits until the gate opens or `stop` is set; true when it opened.
  // Whoever sets `stop` calls wake() afterwards.
  [[nodiscard]] bool pass(const std::atomic<bool>& stop);
  void wake();
};

}  // namespace morvek::testing
