#include "http/worker_pool.hpp"

#include <algorithm>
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
  std::mutex mutex;
  std::condition_variable work;   // a job queued, or stopping
  std::condition_variable ended;  // a worker ended
  std::deque<Job> queue;
  std::size_t live = 0;                   // workers started and not yet ended
  std::size_t idle = 0;                   // workers waiting for a job
  std::size_t starting = 0;               // threads being started, their handles not yet kept
  std::vector<std::thread> threads;       // every worker's thread not yet joined
  std::vector<std::thread::id> finished;  // workers that have left their loop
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
  state->finished.push_back(std::this_thread::get_id());
  state->ended.notify_all();
}

// Takes out the threads of the workers that have left their loop, to be joined outside
// the lock: an idle worker ends itself, and its thread is joined by whoever comes next.
[[nodiscard]] std::vector<std::thread> take_finished(State& state) {
  std::vector<std::thread> done;
  for (auto it = state.threads.begin(); it != state.threads.end();) {
    const auto id = std::find(state.finished.begin(), state.finished.end(), it->get_id());
    if (id == state.finished.end()) {
      ++it;
      continue;
    }
    state.finished.erase(id);
    done.push_back(std::move(*it));
    it = state.threads.erase(it);
  }
  return done;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& thread : threads) thread.join();
}

// Tells every queued job that no worker is left, outside the lock.
void tell_queued_no_worker(std::unique_lock<std::mutex>& lock, State& state) {
  std::deque<Job> unrun = std::move(state.queue);
  state.queue.clear();
  lock.unlock();
  for (auto& job : unrun) {
    if (job.no_worker) job.no_worker();
  }
}

}  // namespace

std::thread start_own_thread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error&) {
    return {};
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
  ++state_->starting;
  std::vector<std::thread> done = take_finished(*state_);
  lock.unlock();
  join_all(done);
  std::thread thread = state_->options.start_thread([state = state_] { worker_loop(state); });
  lock.lock();
  --state_->starting;
  const bool started = thread.joinable();
  if (started) state_->threads.push_back(std::move(thread));
  state_->ended.notify_all();  // a stop() may be waiting for this handle
  if (started) return;
  --state_->live;
  // With a worker alive the job waits for it; with none it would wait forever.
  if (state_->live == 0) tell_queued_no_worker(lock, *state_);
}

void WorkerPool::stop() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  std::deque<Job> dropped = std::move(state_->queue);
  state_->queue.clear();
  state_->work.notify_all();
  state_->ended.wait(lock, [&] { return state_->live == 0 && state_->starting == 0; });
  std::vector<std::thread> threads = std::move(state_->threads);
  state_->threads.clear();
  state_->finished.clear();
  lock.unlock();
  join_all(threads);
  dropped.clear();
}

}  // namespace morvek::http
