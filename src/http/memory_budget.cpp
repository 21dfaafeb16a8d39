/*
 * Accounts for request memory across shares under one mutex. A share asks through grow_to, or
 * through wait_to when it can queue. When shrink_to, settle or cancel_wait changes anything, it
 * ends in grant_ready, which serves the queue and calls the grants with the lock released.
 */
#include "http/memory_budget.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace morvek::http {

// Whether the share may hold `bytes` now, the order of asking aside.
bool MemoryBudget::fits(const Share& share, std::size_t bytes) const {
  // This passes even with the budget full, so held_ can exceed capacity_.
  if (bytes <= share.bytes_ || bytes <= fair_share_) return true;
  if (grower_ != nullptr && grower_ != &share) return false;
  // Only the increase counts: with 60 MiB of 64 held, a share going from 1 to 4 MiB adds 3 and
  // fits.
  return held_ + (bytes - share.bytes_) <= capacity_;
}

void MemoryBudget::grow(Share& share, std::size_t bytes) {
  if (bytes <= share.bytes_) return;
  held_ += bytes - share.bytes_;
  share.bytes_ = bytes;
  if (bytes > fair_share_) {
    grower_ = &share;
    share.grows_ = true;
  }
}

void MemoryBudget::grant_ready(std::unique_lock<std::mutex>& lock) {
  std::vector<Grant> ready;
  // The first waiter that does not fit stops the loop, even if a later one would fit.
  while (!closed_ && !waiting_.empty() && fits(*waiting_.front().share, waiting_.front().bytes)) {
    grow(*waiting_.front().share, waiting_.front().bytes);
    ready.push_back(std::move(waiting_.front().granted));
    waiting_.pop_front();
  }
  // A grant may call back into the budget, which would deadlock if the mutex were still held.
  lock.unlock();
  for (auto& granted : ready) granted();
}

void MemoryBudget::close() {
  std::deque<Waiter> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(waiting_);
  }
  // Destroyed outside the lock: a waiter may hold the last reference to its connection.
}

MemoryBudget::Usage MemoryBudget::usage() const {
  std::lock_guard lock(mutex_);
  return {held_, waiting_.size()};
}

MemoryBudget::Share::~Share() {
  // The wait goes first, or shrink_to could grant this dying share; settle then clears grower_,
  // which would otherwise dangle.
  cancel_wait();
  shrink_to(0);
  settle();
}

bool MemoryBudget::Share::grow_to(std::size_t bytes) {
  bytes = budget_->cut(budget_->in_steps(bytes));
  if (bytes <= bytes_) return true;
  std::lock_guard lock(budget_->mutex_);
  // Past its fair share, a newcomer may not overtake the queue even when there is room.
  const bool first =
      bytes <= budget_->fair_share_ || budget_->grower_ == this || budget_->waiting_.empty();
  if (!first || !budget_->fits(*this, bytes)) return false;
  budget_->grow(*this, bytes);
  return true;
}

void MemoryBudget::Share::wait_to(std::size_t bytes, Grant granted) {
  bytes = budget_->cut(budget_->in_steps(bytes));
  if (grow_to(bytes)) return granted();
  std::unique_lock lock(budget_->mutex_);
  if (budget_->closed_) return;
  // The grower is served first: no one else may grow before it stops.
  Waiter waiter{this, bytes, std::move(granted)};
  if (budget_->grower_ == this) {
    budget_->waiting_.push_front(std::move(waiter));
  } else {
    budget_->waiting_.push_back(std::move(waiter));
  }
  // Room may have come since grow_to looked.
  budget_->grant_ready(lock);
}

void MemoryBudget::Share::shrink_to(std::size_t bytes) {
  bytes = budget_->in_steps(bytes);
  // With 4 KiB steps, a share asked to shrink to 100 bytes stays at 8 KiB but drops from 12 to 4;
  // zero gives back everything.
  if (bytes_ <= bytes + (bytes == 0 ? 0 : budget_->step_)) return;
  std::unique_lock lock(budget_->mutex_);
  budget_->held_ -= bytes_ - bytes;
  bytes_ = bytes;
  budget_->grant_ready(lock);
}

void MemoryBudget::Share::settle() {
  if (!grows_) return;
  std::unique_lock lock(budget_->mutex_);
  grows_ = false;
  if (budget_->grower_ == this) budget_->grower_ = nullptr;
  budget_->grant_ready(lock);
}

void MemoryBudget::Share::cancel_wait() {
  Grant dropped;  // destroyed outside the lock, after any grant it lets through
  std::unique_lock lock(budget_->mutex_);
  auto& waiting = budget_->waiting_;
  const auto it = std::find_if(waiting.begin(), waiting.end(),
                               [this](const Waiter& w) { return w.share == this; });
  if (it == waiting.end()) return;
  dropped = std::move(it->granted);
  waiting.erase(it);
  // The erased waiter may have been at the front, blocking those behind it.
  budget_->grant_ready(lock);
}

}  // namespace morvek::http
