/*
 * Reads the machine's steady and system clocks through one stateless object shared by all callers.
 */
#include "http/detail/clock.hpp"

namespace morvek::http::detail {
namespace {

class MachineClock final : public Clock {
 public:
  // Steady, so a change of the system time moves no deadline.
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point date() const override {
    return std::chrono::system_clock::now();
  }
};

}  // namespace

const Clock& machine_clock() {
  static const MachineClock clock;
  return clock;
}

}  // namespace morvek::http::detail
