// Gates: a test holds a scripted reply at one and releases it when its own events are in order.
#include "fake_ollama/gate_state.hpp"

namespace morvek::testing {

Gate::Gate() : state_(std::make_shared<State>()) {}

void Gate::open() const {
  {
    std::lock_guard lock(state_->mu);
    state_->open = true;
  }
  state_->changed.notify_all();
}

bool Gate::is_open() const {
  std::lock_guard lock(state_->mu);
  return state_->open;
}

bool Gate::wait_reached(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mu);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->reached >= n; });
}

bool Gate::State::pass(const std::atomic<bool>& stop) {
  std::unique_lock lock(mu);
  ++reached;
  changed.notify_all();
  changed.wait(lock, [&] { return open || stop.load(); });
  return open && !stop.load();
}

void Gate::State::wake() {
  // Taking the lock orders the wake after a waiter's look at the stop flag.
  { std::lock_guard lock(mu); }
  changed.notify_all();
}

}  // namespace morvek::testing
