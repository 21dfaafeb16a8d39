#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace morvek::testing {

// How long a test waits for what should happen at once before it fails: long enough for a
// loaded machine, Wine or a sanitizer, and never waited out when things go right.
inline constexpr std::chrono::milliseconds kPatience{10'000};

// A value that other threads change and a test waits on: every change wakes every waiter, so a
// test waits for a condition over it instead of for time.
template <class T>
class Watched {
 public:
  Watched() = default;
  explicit Watched(T value) : value_(std::move(value)) {}
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;

  // Changes the value under the lock and wakes every waiter.
  template <class F>
  void change(F&& f) {
    {
      std::lock_guard lock(mutex_);
      std::forward<F>(f)(value_);
    }
    changed_.notify_all();
  }
  // A copy of the value as it is now.
  [[nodiscard]] T now() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  // Waits until pred(value) holds; false if the deadline passes first.
  template <class Pred>
  [[nodiscard]] bool wait(Pred&& pred, std::chrono::milliseconds deadline = kPatience) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, deadline, [&] { return pred(std::as_const(value_)); });
  }
  // Holds the caller until pred(value) holds, with no deadline: for the side a test holds and
  // releases (a handler, a scripted reply), never for the test's own wait.
  template <class Pred>
  void hold_until(Pred&& pred) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return pred(std::as_const(value_)); });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_{};
};

}  // namespace morvek::testing
