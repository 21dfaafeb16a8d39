#include "http/worker_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace morvek::http {

struct detail::WorkerPoolState {
  explicit WorkerPoolState(WorkerPool::Options o) : options(std::move(o)) {}

  const WorkerPool::Options options;
  mutable std::mutex mutex;
  std::condition_variable work;   // a job queued, or stopping
  std::condition_variable ended;  // a worker ended
  std::deque<Job> queue;
  std::size_t live = 0;  // workers started and not yet ended
  std::size_t idle = 0;  // workers waiting for a job
  bool stopping = false;
};

namespace {

using State = detail::WorkerPoolState;

// Takes jobs until the queue has stayed empty for the idle timeout, or stopping.
void worker_loop(const std::shared_ptr<State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    ++state->idle;
    const bool woken = state->work.wait_for(lock, state->options.idle_timeout, [&] {
      return state->stopping || !state->queue.empty();
    });
    --state->idle;
    if (!woken || state->stopping) break;
    Job job = std::move(state->queue.front());
    state->queue.pop_front();
    lock.unlock();
    job.run();
    job = {};  // release what the job holds before taking the next
    lock.lock();
  }
  --state->live;
  state->ended.notify_all();
}

// Refuses every queued job, outside the lock.
void refuse_queued(std::unique_lock<std::mutex>& lock, State& state) {
  std::deque<Job> refused = std::move(state.queue);
  state.queue.clear();
  lock.unlock();
  for (auto& job : refused) {
    if (job.refuse) job.refuse();
  }
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

WorkerPool::WorkerPool(Options options) : state_(std::make_shared<State>(std::move(options))) {}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::submit(Job job) {
  std::unique_lock lock(state_->mutex);
  if (state_->stopping) return;
  state_->queue.push_back(std::move(job));
  if (state_->queue.size() <= state_->idle) {
    state_->work.notify_one();
    return;
  }
  if (state_->live >= state_->options.max_workers) return;  // waits its turn
  ++state_->live;
  lock.unlock();
  const bool started = state_->options.start_thread([state = state_] { worker_loop(state); });
  lock.lock();
  if (started) return;
  --state_->live;
  state_->ended.notify_all();  // a stop() may be waiting for this worker
  // With a worker alive the job waits for it; with none it would wait forever.
  if (state_->live == 0) refuse_queued(lock, *state_);
}

void WorkerPool::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  std::deque<Job> dropped = std::move(state_->queue);
  state_->queue.clear();
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->live == 0; });
  lock.unlock();
  dropped.clear();
}

std::size_t WorkerPool::workers() const {
  std::lock_guard lock(state_->mutex);
  return state_->live;
}

}  // namespace morvek::http
