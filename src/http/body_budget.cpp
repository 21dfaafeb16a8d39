/*
 * Counts the bytes reserved for request bodies under one mutex and queues requests that do not
 * fit. A reservation that shrinks or is destroyed hands its bytes to give_back, which admits
 * waiters from the front while they fit. Grants run after the lock is released, so a grant may
 * itself reserve or release on this budget. Each reservation keeps a plain pointer, so the budget
 * must outlive it.
 */
#include "http/body_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace morvek::http {

BodyBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

BodyBudget::Reservation& BodyBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    // Bytes already held go back first; overwriting them would leave held_ too high for good.
    reset();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

void BodyBudget::Reservation::shrink_to(std::size_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  const std::size_t freed = bytes_ - bytes;
  bytes_ = bytes;
  budget_->give_back(freed);
}

BodyBudget::BodyBudget(std::size_t capacity) : capacity_(capacity) {}

void BodyBudget::reserve(std::size_t bytes, Grant granted) {
  // With a capacity of 100, a request for 150 becomes 100 and waits until nothing is held; uncut,
  // it would never fit and would block the queue.
  bytes = std::min(bytes, capacity_);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (!waiting_.empty() || held_ + bytes > capacity_) {
      waiting_.push_back({bytes, std::move(granted)});
      return;
    }
    held_ += bytes;
  }
  granted(Reservation(this, bytes));
}

void BodyBudget::give_back(std::size_t bytes) {
  std::vector<Waiter> ready;
  {
    std::lock_guard lock(mutex_);
    held_ -= bytes;
    // First come, first served: a large reservation at the front is not passed by smaller ones.
    while (!closed_ && !waiting_.empty() && held_ + waiting_.front().bytes <= capacity_) {
      // Counted before the lock is released, so that a concurrent reserve cannot take the same
      // room.
      held_ += waiting_.front().bytes;
      ready.push_back(std::move(waiting_.front()));
      waiting_.pop_front();
    }
  }
  for (auto& waiter : ready) waiter.granted(Reservation(this, waiter.bytes));
}

void BodyBudget::close() {
  std::deque<Waiter> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped = std::move(waiting_);
    waiting_.clear();
  }
  // Destroyed outside the lock: a waiter may hold the last reference to its connection.
}

BodyBudget::Usage BodyBudget::usage() const {
  std::lock_guard lock(mutex_);
  return {held_, waiting_.size()};
}

}  // namespace morvek::http
