#include "engine/stream/layers/workers.h"

#include <immintrin.h>

#include <algorithm>
#include <exception>
#include <system_error>

#include "base/result.h"
#include "base/threads.h"

namespace fretverra_core::stream::layers {

std::size_t pool_threads(unsigned processors) {
  const std::size_t p = processors == 0 ? 2 : processors;
  return std::clamp<std::size_t>(p - 1, 1, 3);
}

std::string layer_thread_name(std::size_t index) {
  return "fretverra layer " + std::to_string(index);
}

LayerPool::LayerPool(std::size_t threads) : inboxes_(std::max<std::size_t>(threads, 1)) {
  for (std::size_t i = 0; i < inboxes_.size(); ++i) names_.push_back(layer_thread_name(i));
  threads_.reserve(inboxes_.size());
  try {
    for (std::size_t i = 0; i < inboxes_.size(); ++i) threads_.emplace_back([this, i] { loop(i); });
  } catch (const std::system_error&) {
    verra::invariant_failed("the layers' threads", __FILE__, __LINE__);
  }
}

LayerPool::~LayerPool() {
  stop_.store(true, std::memory_order_release);
  for (Inbox& box : inboxes_) {
    box.signal.fetch_add(1, std::memory_order_release);
    box.signal.notify_all();
  }
  for (std::thread& t : threads_) t.join();
}

void LayerPool::loop(std::size_t index) {
  verra::name_thread(names_[index]);
  // The pool can start (with the first mixer) before the player sets the start hook: each thread
  // calls the hook once, before the first work it runs once the hook is there.
  bool hooked = false;
  Inbox& box = inboxes_[index];
  int idle_looks = 0;
  for (;;) {
    const uint32_t seen = box.signal.load(std::memory_order_acquire);
    PoolTask* list = box.head.exchange(nullptr, std::memory_order_acq_rel);
    if (list == nullptr) {
      if (stop_.load(std::memory_order_acquire)) return;
      // Pieces can follow each other closely: look a little while before going to sleep.
      if (idle_looks < 2048) {
        ++idle_looks;
        _mm_pause();
        continue;
      }
      box.signal.wait(seen, std::memory_order_acquire);
      continue;
    }
    idle_looks = 0;
    if (!hooked) {
      if (const StartHook::Fn fn = SOUND_THREAD_START.get()) {
        fn();
        hooked = true;
      }
    }
    // The inbox is a stack: turn it round to run the tasks in the order they came.
    PoolTask* ordered = nullptr;
    while (list != nullptr) {
      PoolTask* next = list->next;
      list->next = ordered;
      ordered = list;
      list = next;
    }
    while (ordered != nullptr) {
      // Read everything needed before counting down: the owner may reuse the record then.
      PoolTask* task = ordered;
      ordered = task->next;
      std::atomic<uint32_t>* pending = task->pending;
      task->run(task->arg);
      if (pending->fetch_sub(1, std::memory_order_acq_rel) == 1) pending->notify_all();
    }
  }
}

void LayerPool::submit(std::span<PoolTask> tasks) {
  // Task j goes to thread j: the same threads get the work piece after piece and stay awake.
  for (std::size_t j = 0; j < tasks.size(); ++j) {
    PoolTask& task = tasks[j];
    Inbox& box = inboxes_[j % inboxes_.size()];
    PoolTask* head = box.head.load(std::memory_order_relaxed);
    do {
      task.next = head;
    } while (!box.head.compare_exchange_weak(head, &task, std::memory_order_release,
                                             std::memory_order_relaxed));
    box.signal.fetch_add(1, std::memory_order_release);
    box.signal.notify_one();
  }
}

void LayerPool::wait(const std::atomic<uint32_t>& pending) {
  // Pieces are short: look a little while before going to sleep.
  for (int spin = 0; spin < 4096; ++spin) {
    if (pending.load(std::memory_order_acquire) == 0) return;
    _mm_pause();
  }
  for (uint32_t v = pending.load(std::memory_order_acquire); v != 0;
       v = pending.load(std::memory_order_acquire)) {
    pending.wait(v, std::memory_order_acquire);
  }
}

LayerPool& layer_pool() {
  static LayerPool pool(pool_threads(std::thread::hardware_concurrency()));
  return pool;
}

void Spreader::render_one(const Job& job, std::size_t n, bool in_pieces) {
  if (in_pieces) {
    job.engine->process_piece(std::span<float>(job.left, n), std::span<float>(job.right, n));
  } else {
    job.engine->process(std::span<float>(job.left, BLOCK), std::span<float>(job.right, BLOCK));
  }
}

Spreader::Spreader(LayerPool& (*pool)()) : pool_(pool) {
  // Room for every job a call can have, so that handing work out does not allocate; and the
  // pool started now (its threads and inboxes), not by the first call on the sound thread.
  tasks_.reserve(16);
  args_.reserve(16);
  (void)pool_();
}

void Spreader::run_task(void* arg) {
  auto* a = static_cast<TaskArg*>(arg);
  try {
    render_one(a->job, a->n, true);
  } catch (...) {
    a->failed->store(true, std::memory_order_relaxed);
  }
}

void Spreader::render(std::span<const Job> jobs, std::size_t n, bool in_pieces) {
  stats_ = {};
  if (jobs.empty()) return;
  if (jobs.size() == 1) {
    render_one(jobs[0], n, in_pieces);
    return;
  }

  if (in_pieces) {
    // The first busy job and the quiet ones stay here; every further busy job goes out.
    args_.clear();
    bool first_busy = false;
    for (const Job& job : jobs) {
      if (job.engine->active_voices() == 0) continue;
      if (!first_busy) {
        first_busy = true;
        continue;
      }
      args_.push_back({job, n, &failed_});
    }
    if (args_.empty()) {
      for (const Job& job : jobs) render_one(job, n, true);
      return;
    }
    tasks_.resize(args_.size());
    for (std::size_t i = 0; i < args_.size(); ++i)
      tasks_[i] = {run_task, &args_[i], &pending_, nullptr};
    pending_.store(static_cast<uint32_t>(tasks_.size()), std::memory_order_release);
    stats_.pool_tasks = tasks_.size();
    pool_().submit(tasks_);
    // Render what stayed, in order: a job stayed unless it is one of the handed-out engines.
    std::size_t handed = 0;
    for (const Job& job : jobs) {
      if (handed < args_.size() && args_[handed].job.engine == job.engine) {
        ++handed;
        continue;
      }
      render_one(job, n, true);
    }
    LayerPool::wait(pending_);
    if (failed_.load(std::memory_order_relaxed)) {
      verra::invariant_failed("a layer's rendering failed", __FILE__, __LINE__);
    }
    return;
  }

  // Whole blocks: one short-lived thread for every job after the first.
  threads_.clear();
  bool start_failed = false;
  for (std::size_t i = 1; i < jobs.size(); ++i) {
    const Job job = jobs[i];
    try {
      threads_.emplace_back([job, this] {
        SOUND_THREAD_START.run();
        try {
          render_one(job, BLOCK, false);
        } catch (...) {
          failed_.store(true, std::memory_order_relaxed);
        }
      });
      ++stats_.threads_started;
    } catch (const std::system_error&) {
      start_failed = true;
      break;
    }
  }
  if (!start_failed) render_one(jobs[0], BLOCK, false);
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  if (start_failed) verra::invariant_failed("the layers' threads", __FILE__, __LINE__);
  if (failed_.load(std::memory_order_relaxed)) {
    verra::invariant_failed("a layer's rendering failed", __FILE__, __LINE__);
  }
}

}  // namespace fretverra_core::stream::layers
