#pragma once

#include <chrono>

#include "http/detail/clock.hpp"

namespace morvek::testing {

// A clock that moves only when told, so that a test of a time limit takes no time.
class TestClock final : public http::detail::Clock {
 public:
  [[nodiscard]] http::detail::Instant now() const override { return now_; }
  [[nodiscard]] std::chrono::system_clock::time_point date() const override {
    return std::chrono::system_clock::time_point(now_.time_since_epoch());
  }
  void advance(std::chrono::milliseconds by) { now_ += by; }

 private:
  http::detail::Instant now_{std::chrono::hours(24)};
};

}  // namespace morvek::testing
