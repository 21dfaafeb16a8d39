// The tests' definition of the server core's thread start: the innermost ThreadStarts scope
// decides, and without one a thread starts as in the programs.
#include "http/testing/thread_starts.hpp"

#include <atomic>
#include <mutex>
#include <utility>

#include "http/detail/thread_start.hpp"

namespace morvek::http::testing {

struct ThreadStarts::Counts {
  Admit admit;
  std::atomic<std::size_t> started = 0;
  std::atomic<std::size_t> running = 0;
};

namespace {

std::mutex scope_mutex;
std::shared_ptr<ThreadStarts::Counts> innermost;  // guarded by scope_mutex

}  // namespace

ThreadStarts::ThreadStarts(Admit admit) : counts_(std::make_shared<Counts>()) {
  counts_->admit = std::move(admit);
  std::lock_guard lock(scope_mutex);
  outer_ = std::exchange(innermost, counts_);
}

ThreadStarts::~ThreadStarts() {
  std::lock_guard lock(scope_mutex);
  innermost = std::move(outer_);
}

std::size_t ThreadStarts::started() const { return counts_->started; }

std::size_t ThreadStarts::running() const { return counts_->running; }

}  // namespace morvek::http::testing

namespace morvek::http::detail {

std::thread start_thread(std::function<void()> body) {
  std::shared_ptr<testing::ThreadStarts::Counts> counts;
  {
    std::lock_guard lock(testing::scope_mutex);
    counts = testing::innermost;
  }
  if (!counts) return start_thread_or_none(std::move(body));
  // Asked outside the lock: a test may hold a start there while other threads go on.
  if (counts->admit && !counts->admit()) return {};
  // Counted before the thread can run: a body that returns at once must not take the count
  // below zero.
  ++counts->started;
  ++counts->running;
  std::thread thread = start_thread_or_none([counts, body = std::move(body)] {
    body();
    --counts->running;
  });
  if (!thread.joinable()) {
    --counts->started;
    --counts->running;
  }
  return thread;
}

}  // namespace morvek::http::detail
