#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>

#include "support/wait.hpp"

namespace morvek::testing {

// Holds whoever passes it (a test's handler, a fake's scripted reply) until the test opens it,
// so a test orders events without betting on time. Copies share one gate; once open it stays
// open.
class Gate {
 public:
  Gate();
  // Lets everyone held at the gate go on, and everyone later pass.
  void open() const;
  [[nodiscard]] bool is_open() const;

  // Counts one arrival and holds the caller until the gate opens.
  void pass() const;
  // As pass(), but the hold also ends when `stop` is set, by a setter that calls wake()
  // afterwards; true when the gate opened.
  [[nodiscard]] bool pass_unless(const std::atomic<bool>& stop) const;
  // Makes every caller held here look at its stop flag again.
  void wake() const;

  // Waits until n callers have reached the gate (held there or let through).
  [[nodiscard]] bool wait_reached(std::size_t n,
                                  std::chrono::milliseconds deadline = kPatience) const;
  // Waits until exactly n callers are held at the gate.
  [[nodiscard]] bool wait_held(std::size_t n, std::chrono::milliseconds deadline = kPatience) const;
  // How many callers are held now, and the most that were held at once.
  [[nodiscard]] std::size_t held() const;
  [[nodiscard]] std::size_t most_held() const;

  friend bool operator==(const Gate&, const Gate&) = default;

 private:
  struct Count {
    bool open = false;
    std::size_t reached = 0, held = 0, most_held = 0;
  };
  void arrive() const;
  void leave() const;
  std::shared_ptr<Watched<Count>> count_;
};

}  // namespace morvek::testing
