#pragma once

#include <chrono>

namespace morvek::http::detail {

using Instant = std::chrono::steady_clock::time_point;

// The time the exchange is given: the server's is the machine's, a test's is its own,
// so that every time limit can be tried without waiting for it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Now, for the time limits.
  [[nodiscard]] virtual Instant now() const = 0;
  // Now, as the date of an answer.
  [[nodiscard]] virtual std::chrono::system_clock::time_point date() const = 0;
};

// The machine's clocks.
[[nodiscard]] const Clock& machine_clock();

}  // namespace morvek::http::detail
