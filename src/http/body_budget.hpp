#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace morvek::http {

// The memory all connections of a server may hold for request bodies at once.
inline constexpr std::size_t kBodyBudget = 64u << 20;

// Shares a fixed amount of memory among the request bodies of every connection.
//
// A connection reserves, before it reads any byte of a body, all that body can ever
// hold: the bytes it keeps, its read buffer, and the fields parsed from it. It holds
// the reservation until its handler is done with the fields, shrinking it as parts are
// let go. So a body that has begun never needs more, and no two connections wait for
// each other's reservation. When the budget is short, a connection waits, in order of asking,
// without reading: TCP holds its client back. A request without a body reserves nothing.
class BodyBudget {
 public:
  // A reservation of the budget, given back when reset or destroyed.
  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { reset(); }

    [[nodiscard]] std::size_t bytes() const { return bytes_; }
    // Gives back all but `bytes` of the reservation (nothing when it holds no more).
    void shrink_to(std::size_t bytes);
    void reset() { shrink_to(0); }

   private:
    friend class BodyBudget;
    Reservation(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
    BodyBudget* budget_ = nullptr;
    std::size_t bytes_ = 0;
  };

  // Called with the reservation once it is granted.
  using Grant = std::function<void(Reservation)>;

  struct Usage {
    std::size_t held = 0;     // reserved now
    std::size_t waiting = 0;  // connections waiting for a reservation
  };

  explicit BodyBudget(std::size_t capacity);
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  // Reserves the bytes and calls `granted` with them: at once, on the calling thread, when
  // the budget has room and no one waits; otherwise later, on the thread that frees the
  // room, in order of asking. More than the whole budget is cut to the whole budget.
  void reserve(std::size_t bytes, Grant granted);
  // Drops the waiting connections and grants nothing more; reservations still held may be given
  // back.
  void close();
  [[nodiscard]] Usage usage() const;

 private:
  struct Waiter {
    std::size_t bytes;
    Grant granted;
  };
  void give_back(std::size_t bytes);

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t held_ = 0;
  std::deque<Waiter> waiting_;
  bool closed_ = false;
};

}  // namespace morvek::http
