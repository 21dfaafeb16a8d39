#include "http/worker_pool.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"

namespace {

using morvek::http::Job;
using morvek::http::WorkerPool;
using morvek::testing::eventually;
using morvek::testing::kPatience;
using namespace std::chrono_literals;

// What the jobs did, and gates that hold each job until the test lets it end.
class Record {
 public:
  explicit Record(std::size_t jobs) : released_(jobs, false) {}

  void run(std::size_t i) {
    std::unique_lock lock(mutex_);
    started_.push_back(i);
    ++running_;
    max_running_ = std::max(max_running_, running_);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_[i]; });
    --running_;
    ++finished_;
    changed_.notify_all();
  }
  void no_worker(std::size_t i) {
    std::lock_guard lock(mutex_);
    unrun_.push_back(i);
    changed_.notify_all();
  }
  void release(std::size_t i) {
    std::lock_guard lock(mutex_);
    released_[i] = true;
    changed_.notify_all();
  }
  void release_all() {
    std::lock_guard lock(mutex_);
    released_.assign(released_.size(), true);
    changed_.notify_all();
  }
  // Waits until the condition holds over the record; false after the deadline.
  template <class Pred>
  bool wait_until(Pred pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return pred(*this); });
  }
  Job job(std::size_t i) {
    return Job{[this, i] { run(i); }, [this, i] { no_worker(i); }};
  }

  std::vector<std::size_t> started_, unrun_;
  std::size_t running_ = 0, max_running_ = 0, finished_ = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> released_;
};

TEST(WorkerPoolTest, BoundsWorkersAndStartsWaitingJobsInOrder) {
  constexpr std::size_t kJobs = 8;
  Record record(kJobs);
  WorkerPool pool({.max_workers = 2});
  for (std::size_t i = 0; i < kJobs; ++i) pool.submit(record.job(i));
  ASSERT_TRUE(record.wait_until([](auto& r) { return r.started_.size() == 2; }));
  // Each job that ends lets exactly the next waiting one start.
  for (std::size_t i = 0; i + 2 < kJobs; ++i) {
    const std::size_t ending = record.started_[i];
    record.release(ending);
    ASSERT_TRUE(record.wait_until([&](auto& r) { return r.started_.size() == i + 3; }));
    EXPECT_EQ(record.started_.back(), i + 2);
  }
  record.release_all();
  ASSERT_TRUE(record.wait_until([](auto& r) { return r.finished_ == kJobs; }));
  EXPECT_EQ(record.max_running_, 2u);
  EXPECT_TRUE(record.unrun_.empty());
}

struct StartCase {
  std::string name;
  int threads_allowed;
  std::size_t want_unrun;
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class WorkerStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(WorkerStartTest, TellsNoWorkerOnlyWhenNoneCanBeStarted) {
  const StartCase& c = GetParam();
  Record record(5);
  std::atomic<int> allowed = c.threads_allowed;
  WorkerPool pool({.start_thread = [&](std::function<void()> body) {
    return allowed.fetch_sub(1) > 0 ? morvek::http::start_thread(std::move(body)) : std::thread();
  }});
  for (std::size_t i = 0; i < 5; ++i) pool.submit(record.job(i));
  record.release_all();
  ASSERT_TRUE(record.wait_until([](auto& r) { return r.finished_ + r.unrun_.size() == 5; }));
  EXPECT_EQ(record.unrun_.size(), c.want_unrun);
  EXPECT_LE(pool.workers(), static_cast<std::size_t>(c.threads_allowed));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerStartTest,
                         testing::Values(StartCase{"NoThreadAtAll", 0, 5},
                                         StartCase{"OneThread", 1, 0},
                                         StartCase{"TwoThreads", 2, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(WorkerPoolTest, LetsIdleWorkersGoAndStartsNewOnesLater) {
  Record record(2);
  WorkerPool pool({.idle_timeout = 5ms});
  record.release_all();
  pool.submit(record.job(0));
  ASSERT_TRUE(record.wait_until([](auto& r) { return r.finished_ == 1; }));
  EXPECT_TRUE(eventually([&] { return pool.workers() == 0; }));
  pool.submit(record.job(1));
  ASSERT_TRUE(record.wait_until([](auto& r) { return r.finished_ == 2; }));
}

// Counts the worker threads whose own storage has been destroyed: the last thing a
// thread does before it has ended.
std::atomic<int> threads_ended = 0;
struct ThreadEndMark {
  ~ThreadEndMark() { ++threads_ended; }
};

// Whatever a worker's thread holds (a library's per-thread state, say) is gone once
// stop() returns, not left to a thread still ending.
TEST(WorkerPoolTest, StopReturnsOnceEveryWorkerThreadHasEnded) {
  constexpr int kWorkers = 3;
  threads_ended = 0;
  Record record(kWorkers);
  WorkerPool pool({.max_workers = kWorkers});
  for (std::size_t i = 0; i < kWorkers; ++i) {
    pool.submit(Job{[&record, i] {
                      thread_local ThreadEndMark mark;
                      (void)mark;
                      record.run(i);
                    },
                    {}});
  }
  ASSERT_TRUE(record.wait_until([](auto& r) { return r.started_.size() == kWorkers; }));
  record.release_all();
  pool.stop();
  EXPECT_EQ(threads_ended, kWorkers);
}

// A thread that fails to start while stop() waits must still let stop() return.
TEST(WorkerPoolTest, StopReturnsWhenAThreadFailsToStartMeanwhile) {
  std::mutex mutex;
  std::condition_variable changed;
  bool in_starter = false, fail_now = false;
  std::atomic<int> starter_calls = 0;
  auto pool =
      std::make_unique<WorkerPool>(WorkerPool::Options{.start_thread = [&](std::function<void()>) {
        if (starter_calls.fetch_add(1) > 0) return std::thread();  // the probes below start nothing
        std::unique_lock lock(mutex);
        in_starter = true;
        changed.notify_all();
        changed.wait_for(lock, kPatience, [&] { return fail_now; });
        return std::thread();
      }});
  Record record(2);
  std::thread submitter([&] { pool->submit(record.job(0)); });
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(changed.wait_for(lock, kPatience, [&] { return in_starter; }));
  }
  std::promise<void> stopped;
  std::future<void> done = stopped.get_future();
  std::thread stopper([&pool, &stopped] {
    pool->stop();
    stopped.set_value();
  });
  // stop() marks the pool stopping and starts waiting under one lock, so once a
  // submit reaches no starter, stop() is waiting.
  EXPECT_TRUE(eventually([&] {
    const int calls = starter_calls;
    pool->submit(record.job(1));
    return starter_calls == calls;
  }));
  {
    std::lock_guard lock(mutex);
    fail_now = true;
    changed.notify_all();
  }
  submitter.join();
  if (done.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "stop() still waits for a worker that never started";
    stopper.detach();  // stuck for good: leave it and its pool behind
    (void)pool.release();
    return;
  }
  stopper.join();
  EXPECT_TRUE(record.started_.empty());
}

}  // namespace
