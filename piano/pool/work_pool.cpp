/*
 * Spreads one call's indices over the worker threads and the caller, all under one mutex. Each
 * `run` puts a Batch on its own stack and queues a pointer to it. Workers and callers then take
 * indices from the front batch with work_one, run the job unlocked, and count it done. `run`
 * returns only after `done` reaches `count`, which keeps the Batch alive while any thread still
 * holds it.
 */
#include "piano/pool/work_pool.h"

#include <algorithm>

#include "base/threads.h"

namespace ivorykit::pool {

WorkPool::WorkPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) {
    workers_.emplace_back([this] {
      verra::name_thread("ivory pool");
      std::unique_lock lock(mutex_);
      for (;;) {
        work_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        // A worker exits only when the queue is empty, so a stop requested with work still queued
        // lets that work drain first.
        if (queue_.empty()) return;
        work_one(lock, *queue_.front());
      }
    });
  }
}

WorkPool::~WorkPool() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_all();
  for (auto& t : workers_) t.join();
}

void WorkPool::work_one(std::unique_lock<std::mutex>& lock, Batch& b) {
  const std::size_t i = b.next++;
  // The batch leaves the queue as soon as its last index is handed out, before that job runs, so
  // no thread picks it again.
  if (b.next == b.count) std::erase(queue_, &b);
  lock.unlock();
  (*b.job)(i);
  lock.lock();
  // `done` is counted under the lock, and the waiter in `run` is woken only by the last job.
  if (++b.done == b.count) finished_.notify_all();
}

void WorkPool::run(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  Batch b{&job, count};
  std::unique_lock lock(mutex_);
  queue_.push_back(&b);
  if (!workers_.empty()) work_.notify_all();
  while (b.next < b.count) work_one(lock, b);
  finished_.wait(lock, [&] { return b.done == b.count; });
}

WorkPool& WorkPool::shared() {
  static WorkPool pool([] {
    const std::size_t n = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0, which clamps to 1 and gives no workers; 8 processors give
    // 7.
    return std::clamp<std::size_t>(n, 1, 16) - 1;
  }());
  return pool;
}

}  // namespace ivorykit::pool
