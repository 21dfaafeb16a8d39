#pragma once

#include <atomic>

namespace morvek::base {

// A one-way signal from the side that gives up on a piece of work to the side doing it:
// set once, never unset, read from any thread.
class CancelSignal {
 public:
  // Sets the signal; later calls do nothing more.
  void cancel() noexcept { cancelled_.store(true, std::memory_order_release); }
  // Whether cancel() was called.
  [[nodiscard]] bool cancelled() const noexcept {
    return cancelled_.load(std::memory_order_acquire);
  }

 private:
  std::atomic<bool> cancelled_{false};
};

}  // namespace morvek::base
