#include "http/worker_pool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/eventually.hpp"
#include "support/thread_starts.hpp"
#include "support/wait.hpp"

namespace {

using morvek::http::Job;
using morvek::http::WorkerPool;
using morvek::testing::eventually;
using morvek::testing::kPatience;
using morvek::testing::ThreadStarts;
using morvek::testing::Watched;
using namespace std::chrono_literals;

// What the jobs did, each held until the test lets it end.
struct Jobs {
  std::vector<bool> released;
  std::vector<std::size_t> started, unrun;
  std::size_t running = 0, most_running = 0, finished = 0;
};

class Record {
 public:
  explicit Record(std::size_t jobs) : jobs_(Jobs{.released = std::vector<bool>(jobs, false)}) {}

  void run(std::size_t i) {
    jobs_.change([i](Jobs& j) {
      j.started.push_back(i);
      ++j.running;
      j.most_running = std::max(j.most_running, j.running);
    });
    jobs_.hold_until([i](const Jobs& j) { return j.released[i]; });
    jobs_.change([](Jobs& j) {
      --j.running;
      ++j.finished;
    });
  }
  void release(std::size_t i) {
    jobs_.change([i](Jobs& j) { j.released[i] = true; });
  }
  void release_all() {
    jobs_.change([](Jobs& j) { j.released.assign(j.released.size(), true); });
  }
  // Waits until the condition holds over what the jobs did; false after the deadline.
  template <class Pred>
  [[nodiscard]] bool wait_until(Pred pred) {
    return jobs_.wait(pred);
  }
  [[nodiscard]] Jobs now() const { return jobs_.now(); }
  Job job(std::size_t i) {
    return Job{[this, i] { run(i); },
               [this, i] { jobs_.change([i](Jobs& j) { j.unrun.push_back(i); }); }};
  }

 private:
  Watched<Jobs> jobs_;
};

TEST(WorkerPoolTest, BoundsWorkersAndStartsWaitingJobsInOrder) {
  constexpr std::size_t kJobs = 8;
  Record record(kJobs);
  WorkerPool pool({.max_workers = 2});
  for (std::size_t i = 0; i < kJobs; ++i) pool.submit(record.job(i));
  ASSERT_TRUE(record.wait_until([](const Jobs& j) { return j.started.size() == 2; }));
  // Each job that ends lets exactly the next waiting one start.
  for (std::size_t i = 0; i + 2 < kJobs; ++i) {
    const std::size_t ending = record.now().started[i];
    record.release(ending);
    ASSERT_TRUE(record.wait_until([&](const Jobs& j) { return j.started.size() == i + 3; }));
    EXPECT_EQ(record.now().started.back(), i + 2);
  }
  record.release_all();
  ASSERT_TRUE(record.wait_until([](const Jobs& j) { return j.finished == kJobs; }));
  EXPECT_EQ(record.now().most_running, 2u);
  EXPECT_TRUE(record.now().unrun.empty());
}

struct StartCase {
  std::string name;
  int threads_allowed;
  std::size_t want_unrun;
  friend void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }
};

class WorkerStartTest : public testing::TestWithParam<StartCase> {};

TEST_P(WorkerStartTest, TellsNoWorkerOnlyWhenNoneCanBeStarted) {
  constexpr std::size_t kMaxWorkers = 3, kFirst = 5;
  const StartCase& c = GetParam();
  Record record(kFirst + kMaxWorkers);
  std::atomic<int> allowed = c.threads_allowed;
  ThreadStarts starts([&] { return allowed.fetch_sub(1) > 0; });
  WorkerPool pool({.max_workers = kMaxWorkers, .start_thread = starts.start()});
  for (std::size_t i = 0; i < kFirst; ++i) pool.submit(record.job(i));
  for (std::size_t i = 0; i < kFirst; ++i) record.release(i);
  ASSERT_TRUE(
      record.wait_until([](const Jobs& j) { return j.finished + j.unrun.size() == kFirst; }));
  EXPECT_EQ(record.now().unrun.size(), c.want_unrun);
  // A start that failed keeps no place under the bound: once threads can be had again, the
  // pool grows to its bound.
  allowed = kMaxWorkers;
  for (std::size_t i = kFirst; i < kFirst + kMaxWorkers; ++i) pool.submit(record.job(i));
  EXPECT_TRUE(record.wait_until([](const Jobs& j) { return j.running == kMaxWorkers; }));
  record.release_all();
  ASSERT_TRUE(record.wait_until(
      [](const Jobs& j) { return j.finished + j.unrun.size() == kFirst + kMaxWorkers; }));
}

INSTANTIATE_TEST_SUITE_P(Table, WorkerStartTest,
                         testing::Values(StartCase{"NoThreadAtAll", 0, 5},
                                         StartCase{"OneThread", 1, 0},
                                         StartCase{"TwoThreads", 2, 0}),
                         [](const auto& info) { return info.param.name; });

TEST(WorkerPoolTest, LetsIdleWorkersGoAndStartsNewOnesLater) {
  Record record(2);
  ThreadStarts starts;
  WorkerPool pool({.idle_timeout = 5ms, .start_thread = starts.start()});
  record.release_all();
  pool.submit(record.job(0));
  ASSERT_TRUE(record.wait_until([](const Jobs& j) { return j.finished == 1; }));
  EXPECT_TRUE(eventually([&] { return starts.running() == 0; }));
  pool.submit(record.job(1));
  ASSERT_TRUE(record.wait_until([](const Jobs& j) { return j.finished == 2; }));
  EXPECT_EQ(starts.started(), 2u);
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
  ASSERT_TRUE(record.wait_until([](const Jobs& j) { return j.started.size() == kWorkers; }));
  record.release_all();
  pool.stop();
  EXPECT_EQ(threads_ended, kWorkers);
}

// A thread that fails to start while stop() waits must still let stop() return.
TEST(WorkerPoolTest, StopReturnsWhenAThreadFailsToStartMeanwhile) {
  struct Starter {
    bool inside = false, fail_now = false;
  };
  Watched<Starter> starter;
  std::atomic<int> starter_calls = 0;
  ThreadStarts starts([&] {
    if (starter_calls.fetch_add(1) > 0) return false;  // the probes below start nothing
    starter.change([](Starter& s) { s.inside = true; });
    (void)starter.wait([](const Starter& s) { return s.fail_now; });
    return false;
  });
  auto pool = std::make_unique<WorkerPool>(WorkerPool::Options{.start_thread = starts.start()});
  Record record(2);
  std::thread submitter([&] { pool->submit(record.job(0)); });
  EXPECT_TRUE(starter.wait([](const Starter& s) { return s.inside; }));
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
  starter.change([](Starter& s) { s.fail_now = true; });
  submitter.join();
  if (done.wait_for(kPatience) != std::future_status::ready) {
    ADD_FAILURE() << "stop() still waits for a worker that never started";
    stopper.detach();  // stuck for good: leave it and its pool behind
    (void)pool.release();
    return;
  }
  stopper.join();
  EXPECT_TRUE(record.now().started.empty());
}

}  // namespace
