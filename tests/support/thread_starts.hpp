#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "http/worker_pool.hpp"

namespace morvek::testing {

// A thread start for a worker pool (WorkerPool::Options::start_thread, ServerOptions::workers)
// that plays the machine: each start first asks `admit`, and one it refuses fails as on a
// machine that has no thread left to give. The threads it lets start are counted.
class ThreadStarts {
 public:
  using Admit = std::function<bool()>;
  // Every start admitted when `admit` is empty.
  explicit ThreadStarts(Admit admit = {});

  // The start to give a pool; it may outlive this object.
  [[nodiscard]] http::ThreadStart start() const;
  // Threads started through it.
  [[nodiscard]] std::size_t started() const;
  // Threads started through it that have not yet returned from their body.
  [[nodiscard]] std::size_t running() const;

  struct Counts;  // shared with the starts given out and the threads they started

 private:
  std::shared_ptr<Counts> counts_;
};

}  // namespace morvek::testing
