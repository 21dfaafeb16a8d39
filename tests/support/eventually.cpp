/*
 * Polls a condition every 20 ms, testing it before the clock, so it runs at least once even with a
 * zero deadline.
 */
#include "eventually.hpp"

#include <thread>

namespace morvek::testing {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace morvek::testing
