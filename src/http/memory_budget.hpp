#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace morvek::http {

// The memory all connections of a server may hold for their requests at once.
inline constexpr std::size_t kMemoryBudget = 64u << 20;
// What any one connection may hold whatever the others hold: a small request is never kept
// waiting, however the budget is taken.
inline constexpr std::size_t kFairShare = 64 * 1024;
// A share grows and shrinks in steps of this much, and keeps one step when it shrinks: a
// connection going from one small request to the next then costs no lock of the budget.
inline constexpr std::size_t kShareStep = 4 * 1024;

// Counts the memory that requests make the server hold: each connection's read buffer, the
// head read so far, the body kept, the fields parsed from it. A connection takes its share as
// bytes arrive, never ahead for what a header declares, and gives it back as it lets go.
//
// Up to its fair share a connection takes at once. Past it, only one connection at a time
// grows (the grower), while the budget has room; the others wait, in order of asking, without
// reading: TCP holds their clients back. So no two connections wait for each other's memory:
// all that the grower waits for is held by requests that no longer grow, which give it back
// when they are answered. The grower stops growing once its body is read and its fields are
// counted.
class MemoryBudget {
 public:
  class Share;
  // Called once the share has grown as asked.
  using Grant = std::function<void()>;

  struct Usage {
    std::size_t held = 0;     // taken now, by all shares
    std::size_t waiting = 0;  // shares waiting to grow
  };

  explicit MemoryBudget(std::size_t capacity, std::size_t fair_share = kFairShare,
                        std::size_t step = kShareStep)
      : capacity_(capacity), fair_share_(fair_share), step_(step) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Drops the waiting shares and grants nothing more; shares still held may be given back.
  void close();
  [[nodiscard]] Usage usage() const;

 private:
  struct Waiter {
    Share* share;
    std::size_t bytes;
    Grant granted;
  };
  [[nodiscard]] std::size_t in_steps(std::size_t bytes) const {
    return (bytes + step_ - 1) / step_ * step_;
  }
  [[nodiscard]] std::size_t cut(std::size_t bytes) const {
    return bytes < capacity_ ? bytes : capacity_;
  }
  [[nodiscard]] bool fits(const Share& share, std::size_t bytes) const;
  void grow(Share& share, std::size_t bytes);
  // Grants the waiters that now can, in order, outside the lock; the lock is held on entry.
  void grant_ready(std::unique_lock<std::mutex>& lock);

  const std::size_t capacity_;
  const std::size_t fair_share_;
  const std::size_t step_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  const Share* grower_ = nullptr;  // the one share past its fair share that may grow
  std::deque<Waiter> waiting_;
  bool closed_ = false;
};

// The part of the budget one connection holds, given back when it shrinks or is destroyed.
// One thread at a time uses it; a grant may come on another, with the share waiting.
class MemoryBudget::Share {
 public:
  explicit Share(MemoryBudget& budget) : budget_(&budget) {}
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  ~Share();

  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  // Whether it holds, or last asked for, more than its fair share.
  [[nodiscard]] bool grows() const { return grows_; }
  // Grows to `bytes` in all (in whole steps) when it can now: within the fair share always;
  // past it when this share is the grower, or none is and none waits, and the budget has room.
  // More than the whole budget is cut to the whole budget.
  [[nodiscard]] bool grow_to(std::size_t bytes);
  // Grows to `bytes` once it can, in order of asking, and then calls granted: at once, on this
  // thread, when it can now; else on the thread that makes the room.
  void wait_to(std::size_t bytes, Grant granted);
  // Gives back all but `bytes`, in whole steps, keeping one more step than it needs.
  void shrink_to(std::size_t bytes);
  // Grows no more: another share may become the grower.
  void settle();
  // Waits no more: the grant of the last wait_to is dropped, not called.
  void cancel_wait();

 private:
  friend class MemoryBudget;
  MemoryBudget* budget_;
  std::size_t bytes_ = 0;
  bool grows_ = false;  // written under the budget's lock; read by the share's own thread
};

}  // namespace morvek::http
