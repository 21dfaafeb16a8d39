#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace morvek::http::testing {

// For its lifetime, the threads the server core starts in this process (its worker pools') go
// through it: each start first asks `admit`, and one it refuses fails as on a machine that has
// no thread left to give. The threads it lets start are counted. Outside any such scope the
// tests' threads start as the program's do. Scopes nest: the innermost one applies.
class ThreadStarts {
 public:
  using Admit = std::function<bool()>;
  // Every start admitted when `admit` is empty.
  explicit ThreadStarts(Admit admit = {});
  ~ThreadStarts();
  ThreadStarts(const ThreadStarts&) = delete;
  ThreadStarts& operator=(const ThreadStarts&) = delete;

  // Threads started under this scope.
  [[nodiscard]] std::size_t started() const;
  // Threads started under this scope that have not yet returned from their body.
  [[nodiscard]] std::size_t running() const;

  struct Counts;  // shared with the threads it started

 private:
  std::shared_ptr<Counts> counts_;
  std::shared_ptr<Counts> outer_;  // the scope this one hides, back in place when it ends
};

}  // namespace morvek::http::testing
