/*
 * Handlers block in enter() until the test calls open(), while the test waits for a given number
 * of handlers inside or of dispatches counted. One mutex guards the counts and the flag, and
 * handlers and test sleep on the same condition variable.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace morvek::testing {

// Counts what the handlers and the server did, and holds handlers until released.
class HandlerGate {
 public:
  void enter() {
    std::unique_lock lock(mutex_);
    ++inside_;
    max_inside_ = std::max(max_inside_, inside_);
    // Wakes all sleepers, because they wait for different conditions and a single wake could go to
    // one whose condition is still false.
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --inside_;
  }
  void count_dispatch() {
    std::lock_guard lock(mutex_);
    ++dispatched_;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  [[nodiscard]] bool wait_inside(std::size_t n) {
    return wait([&] { return inside_ == n; });
  }
  [[nodiscard]] bool wait_dispatched(std::size_t n) {
    return wait([&] { return dispatched_ == n; });
  }
  [[nodiscard]] std::size_t inside() {
    std::lock_guard lock(mutex_);
    return inside_;
  }
  [[nodiscard]] std::size_t max_inside() {
    std::lock_guard lock(mutex_);
    return max_inside_;
  }

 private:
  // The predicate runs with the mutex held; false means it still did not hold after 20 seconds.
  template <class Pred>
  [[nodiscard]] bool wait(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), pred);
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t inside_ = 0, max_inside_ = 0, dispatched_ = 0;
  bool open_ = false;
};

}  // namespace morvek::testing
