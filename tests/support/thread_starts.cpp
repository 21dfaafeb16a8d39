/*
 * Wraps http::start_own_thread so that a test can refuse starts and count threads. The counts are
 * held jointly by the ThreadStarts, each start it gives out and each thread's body, so a late
 * thread still has them to update.
 */
#include "support/thread_starts.hpp"

#include <atomic>
#include <thread>
#include <utility>

namespace morvek::testing {

struct ThreadStarts::Counts {
  Admit admit;
  std::atomic<std::size_t> started = 0;
  std::atomic<std::size_t> running = 0;
};

namespace {

std::thread start_counted(const std::shared_ptr<ThreadStarts::Counts>& counts,
                          std::function<void()> body) {
  // A refusal is a std::thread that is not joinable, the same result the check below treats as a
  // failed start.
  if (counts->admit && !counts->admit()) return {};
  // Counted before the thread can run: a body that returns at once must not take the count
  // below zero.
  ++counts->started;
  ++counts->running;
  std::thread thread = http::start_own_thread([counts, body = std::move(body)] {
    body();
    --counts->running;
  });
  // No body will run to lower the count, so both are taken back here.
  if (!thread.joinable()) {
    --counts->started;
    --counts->running;
  }
  return thread;
}

}  // namespace

ThreadStarts::ThreadStarts(Admit admit) : counts_(std::make_shared<Counts>()) {
  counts_->admit = std::move(admit);
}

http::ThreadStart ThreadStarts::start() const {
  return [counts = counts_](std::function<void()> body) {
    return start_counted(counts, std::move(body));
  };
}

std::size_t ThreadStarts::started() const { return counts_->started; }

std::size_t ThreadStarts::running() const { return counts_->running; }

}  // namespace morvek::testing
