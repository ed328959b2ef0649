/*
 * Runs batches of indexed tasks on shared, detached worker threads together with the calling
 * thread. run_tasks builds a Job on its own stack and passes it to WorkPool::run, which lists it,
 * wakes the workers and then draws indices from the same atomic counter as they do. The pool's
 * mutex guards the job list, the worker count and each job's `helpers` and `ended`. run returns
 * only once no worker holds the job, so run_tasks can then read the failures without a lock. With
 * one thread or one task the pool is not touched at all.
 */
#include "app/core/work_pool.h"

#if defined(__linux__)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/threads.h"

namespace kestrun {

namespace {

// One run_tasks call: its tasks are handed out by `next`; the caller waits
// until every task has ended and no helper holds the job any more.
struct Job {
  const std::function<void(std::size_t)>* task = nullptr;
  std::size_t count = 0;
  std::size_t helpers_wanted = 0;
  std::atomic<std::size_t> next{0};
  // One slot per index, sized before the job is listed; only the thread that drew an index writes
  // its slot, so no lock is needed.
  std::vector<std::exception_ptr> failures;
  // Guarded by the pool's mutex.
  std::size_t helpers = 0;
  std::size_t ended = 0;
};

// Counts into the calling thread's own `ended`, which is added to the job later under the mutex,
// so finishing a task takes no lock.
void run_some(Job& job, std::size_t& ended) {
  for (std::size_t i = job.next++; i < job.count; i = job.next++) {
    try {
      (*job.task)(i);
    } catch (...) {
      job.failures[i] = std::current_exception();
    }
    ++ended;
  }
}

class WorkPool {
 public:
  void run(Job& job) {
    {
      std::lock_guard lock(mutex_);
      grow_to(job.helpers_wanted);
      jobs_.push_back(&job);
    }
    work_ready_.notify_all();
    std::size_t ended = 0;
    run_some(job, ended);
    std::unique_lock lock(mutex_);
    // Off the list before the wait, so no further worker can join; those already in are counted in
    // `helpers`.
    jobs_.remove(&job);
    job.ended += ended;
    // Both conditions matter: a worker may have joined too late to draw an index and still be
    // reading the job, which dies when the caller returns.
    job_ended_.wait(lock, [&] { return job.ended == job.count && job.helpers == 0; });
  }

 private:
  // Starts workers until there are `count`; called with the mutex held.
  void grow_to(std::size_t count) {
    // Grows to the largest request, not the sum: two jobs wanting 3 helpers each share 3 workers.
    while (workers_ < count) {
      ++workers_;
      start_detached_thread([this] { serve(); });
    }
  }

  // A job that still has tasks to hand out and wants another helper; called
  // with the mutex held.
  Job* open_job() {
    for (Job* job : jobs_) {
      if (job->helpers < job->helpers_wanted && job->next.load() < job->count) return job;
    }
    return nullptr;
  }

  [[noreturn]] void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      Job* job = nullptr;
      work_ready_.wait(lock, [&] { return (job = open_job()) != nullptr; });
      // Still under the lock that found the job, so its caller cannot remove it and return in
      // between.
      ++job->helpers;
      lock.unlock();
      std::size_t ended = 0;
      run_some(*job, ended);
      lock.lock();
      job->ended += ended;
      --job->helpers;
      // After the mutex is released the job may be gone. Callers of different jobs wait on this
      // one condition, hence notify_all.
      if (job->helpers == 0 && job->ended == job->count) job_ended_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable job_ended_;
  std::list<Job*> jobs_;
  std::size_t workers_ = 0;
};

// Never destroyed: its workers wait on it until the program ends.
WorkPool& pool() {
  static auto* instance = new WorkPool();
  return *instance;
}

std::size_t threads_from_environment() {
  const char* text = std::getenv(kWorkThreadsEnv);
  if (text != nullptr) {
    std::size_t count = 0;
    const char* end = text + std::strlen(text);
    const auto [at, error] = std::from_chars(text, end, count);
    // The whole text must be a number above 0: "4" counts, while "4x", "-2" and "0" fall back to
    // the cores.
    if (error == std::errc() && at == end && count > 0) return count;
  }
  return available_cores();
}

std::atomic<std::size_t>& chosen_threads() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace

std::size_t available_cores() {
#if defined(__linux__)
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (::sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&cores));
  }
#endif
  return std::max(1U, std::thread::hardware_concurrency());
}

std::size_t work_threads() {
  // The environment is read once, at the first call; later changes to it have no effect.
  static const std::size_t by_default = threads_from_environment();
  const std::size_t chosen = chosen_threads().load();
  return chosen > 0 ? chosen : by_default;
}

void set_work_threads(std::size_t count) { chosen_threads() = count; }

void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  const std::size_t threads = std::min(work_threads(), count);
  if (threads <= 1) {
    // Keeps the pool's contract: all tasks run, and in ascending order the first failure is that
    // of the lowest index.
    std::exception_ptr first_failure;
    for (std::size_t i = 0; i < count; ++i) {
      try {
        task(i);
      } catch (...) {
        if (!first_failure) first_failure = std::current_exception();
      }
    }
    if (first_failure) std::rethrow_exception(first_failure);
    return;
  }
  Job job;
  job.task = &task;
  job.count = count;
  // The caller fills one place itself: 8 threads and 3 tasks make 2 helpers.
  job.helpers_wanted = threads - 1;
  job.failures.resize(count);
  pool().run(job);
  for (const auto& failure : job.failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace kestrun
