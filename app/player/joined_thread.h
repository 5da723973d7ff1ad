// A thread that its owner stops and joins: dropping it (or giving it another thread) raises
// the shared stop flag and waits for the thread to end.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace fretverra::player {

class JoinedThread {
 public:
  JoinedThread() = default;
  JoinedThread(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  JoinedThread(JoinedThread&&) noexcept = default;
  JoinedThread& operator=(JoinedThread&& other) noexcept {
    if (this != &other) {
      end();
      stop_ = std::move(other.stop_);
      thread_ = std::move(other.thread_);
    }
    return *this;
  }
  ~JoinedThread() { end(); }

  void end() {
    if (stop_) stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

}  // namespace fretverra::player
