// The layer mixer's worker threads: a process-wide pool for rendering pieces, short-lived
// threads for whole blocks, and the step that spreads one call's engines over them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/stream/engine.h"

namespace fretverra_core::stream::layers {

// Threads of the pool on a machine reporting `processors` processors (0 counts as 2):
// clamp(processors - 1, 1, 3).
std::size_t pool_threads(unsigned processors);

// The full name of pool thread `index` ("fretverra layer 0", ...). The operating system keeps
// only its first 15 bytes (verra::os_thread_name).
std::string layer_thread_name(std::size_t index);

// One piece of work for a pool thread. The record belongs to whoever handed it out and must
// stay in place until `pending` has counted it down.
struct PoolTask {
  void (*run)(void* arg) = nullptr;
  void* arg = nullptr;
  // Counted down by one when the task is done; the waiter sleeps on it.
  std::atomic<uint32_t>* pending = nullptr;
  PoolTask* next = nullptr;  // the pool's own link
};

// Worker threads that sleep between tasks. Each thread names itself and calls the
// SOUND_THREAD_START hook once, before the first task it runs after the hook is set. Handing out
// and waiting take no lock: every thread has its own lock-free inbox and sleeps on a futex word.
class LayerPool {
 public:
  // Starts `threads` threads (at least 1); a thread that cannot be started stops the program
  // ("the layers' threads").
  explicit LayerPool(std::size_t threads);
  ~LayerPool();  // wakes, stops and joins every thread
  LayerPool(const LayerPool&) = delete;
  LayerPool& operator=(const LayerPool&) = delete;

  std::size_t size() const { return inboxes_.size(); }
  // The threads' full names, by index.
  const std::vector<std::string>& names() const { return names_; }

  // Hands task j to thread j (modulo the thread count); returns at once.
  // Wait for them with `wait`.
  void submit(std::span<PoolTask> tasks);
  // Sleeps until `pending` is 0.
  static void wait(const std::atomic<uint32_t>& pending);

 private:
  struct alignas(64) Inbox {
    std::atomic<PoolTask*> head{nullptr};
    std::atomic<uint32_t> signal{0};
  };
  void loop(std::size_t index);

  std::vector<Inbox> inboxes_;
  std::vector<std::string> names_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

// The process-wide pool, built with pool_threads(hardware processors) threads the first time
// it is asked for and kept until the process ends.
LayerPool& layer_pool();

// One engine to render in this call into its own pair of buffers (at least 1024 frames each).
struct Job {
  Engine* engine = nullptr;
  float* left = nullptr;
  float* right = nullptr;
};

// How the last call spread its jobs (for tests and statistics).
struct SpreadStats {
  std::size_t pool_tasks = 0;       // jobs handed to the pool
  std::size_t threads_started = 0;  // short-lived threads started
};

// Renders a call's jobs: with `in_pieces`, n frames through process_piece, handing every busy
// job after the first busy one to the pool when two or more are busy; without it, whole blocks
// through process, one short-lived thread for every job after the first. The calling thread
// renders the rest in order and waits for the others. Keeps its records between calls.
class Spreader {
 public:
  explicit Spreader(LayerPool& (*pool)() = layer_pool);

  void render(std::span<const Job> jobs, std::size_t n, bool in_pieces);
  const SpreadStats& last() const { return stats_; }

  // Renders one job on the calling thread.
  static void render_one(const Job& job, std::size_t n, bool in_pieces);

 private:
  struct TaskArg {
    Job job;
    std::size_t n = 0;
    std::atomic<bool>* failed = nullptr;
  };
  static void run_task(void* arg);

  LayerPool& (*pool_)();
  std::vector<PoolTask> tasks_;
  std::vector<TaskArg> args_;
  std::vector<std::thread> threads_;
  std::atomic<uint32_t> pending_{0};
  std::atomic<bool> failed_{false};
  SpreadStats stats_;
};

}  // namespace fretverra_core::stream::layers
