#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

namespace morvek::http {
namespace detail {
struct WorkerPoolState;  // shared with the workers
}  // namespace detail

// One piece of work: run on a worker, or told there is none when no worker exists at all.
struct Job {
  std::function<void()> run;
  std::function<void()> no_worker;
};

// Starts a thread running the body; a thread that is not joinable when none can be started.
using ThreadStart = std::function<std::thread(std::function<void()> body)>;

// The machine's own thread start: std::thread, a failure to start caught, since a machine
// short of threads must not end the process.
[[nodiscard]] std::thread start_own_thread(std::function<void()> body);

// Runs jobs on at most `max_workers` threads, started on demand and let go after
// `idle_timeout` without work. Jobs beyond the bound wait in order of arrival.
// A thread that cannot be started never ends the process: the job waits for a
// worker that exists, and is told there is none only when there is none.
class WorkerPool {
 public:
  struct Options {
    std::size_t max_workers = 256;
    std::chrono::milliseconds idle_timeout{30'000};
    // How each worker's thread is started; a test plays a machine short of threads with its own.
    ThreadStart start_thread = start_own_thread;
  };

  explicit WorkerPool(Options options);
  ~WorkerPool();  // stops
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; after stop() it is dropped, neither run nor told.
  void submit(Job job);
  // Drops queued jobs, waits for running ones and joins every worker's thread, so that
  // nothing of a worker (its thread's own storage included) outlives the pool.
  void stop();

 private:
  std::shared_ptr<detail::WorkerPoolState> state_;
};

}  // namespace morvek::http
