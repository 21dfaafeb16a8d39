/*
 * Callers are counted in, wait on shared state until the gate opens, and are counted out again.
 * Copies of a gate point at the same Count, so methods can be const and still change it. A caller
 * counts as reached before it waits, even when the gate is already open.
 */
#include "support/gate.hpp"

#include <algorithm>

namespace morvek::testing {

Gate::Gate() : count_(std::make_shared<Watched<Count>>()) {}

void Gate::open() const {
  count_->change([](Count& c) { c.open = true; });
}

bool Gate::is_open() const { return count_->now().open; }

void Gate::arrive() const {
  count_->change([](Count& c) {
    ++c.reached;
    ++c.held;
    c.most_held = std::max(c.most_held, c.held);
  });
}

void Gate::leave() const {
  count_->change([](Count& c) { --c.held; });
}

void Gate::pass() const {
  arrive();
  count_->hold_until([](const Count& c) { return c.open; });
  leave();
}

bool Gate::pass_unless(const std::atomic<bool>& stop) const {
  arrive();
  count_->hold_until([&](const Count& c) { return c.open || stop.load(); });
  leave();
  // Either reason may have ended the hold, so both are looked at again; a set stop gives false
  // even at an open gate.
  return is_open() && !stop.load();
}

// An empty change takes the lock, which orders the wake after a held caller's look at its stop
// flag.
void Gate::wake() const {
  count_->change([](Count&) {});
}

bool Gate::wait_reached(std::size_t n, std::chrono::milliseconds deadline) const {
  return count_->wait([n](const Count& c) { return c.reached >= n; }, deadline);
}

// Equality, not a minimum, so n = 0 waits for the gate to empty.
bool Gate::wait_held(std::size_t n, std::chrono::milliseconds deadline) const {
  return count_->wait([n](const Count& c) { return c.held == n; }, deadline);
}

std::size_t Gate::held() const { return count_->now().held; }

std::size_t Gate::most_held() const { return count_->now().most_held; }

}  // namespace morvek::testing
