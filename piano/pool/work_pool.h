// A small data-parallel work pool: a call hands it a count of independent jobs and waits until
// all have run. The caller's thread takes part, so a pool with no threads of its own runs the
// jobs in order on the caller. Several callers may use one pool at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ivorykit::pool {

class WorkPool {
 public:
  // A pool with `threads` worker threads besides the callers.
  explicit WorkPool(std::size_t threads);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Runs job(0) .. job(count - 1), in any order and on any of the pool's threads, and returns
  // when every job has finished.
  void run(std::size_t count, const std::function<void(std::size_t)>& job);

  std::size_t threads() const { return workers_.size(); }

  // The process-wide pool: one thread per processor beyond the first (at most 15), started on
  // first use and joined at exit.
  static WorkPool& shared();

 private:
  struct Batch {
    const std::function<void(std::size_t)>* job;
    std::size_t count;
    std::size_t next = 0;
    std::size_t done = 0;
  };
  // Takes the next job of the front batch; the lock is held on entry and on return.
  void work_one(std::unique_lock<std::mutex>& lock, Batch& b);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable finished_;
  std::deque<Batch*> queue_;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ivorykit::pool
