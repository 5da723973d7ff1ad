// An unbounded channel between threads: any number of senders and receivers, closed once by
// either side. Closing drops what is still queued and wakes every waiting receiver.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace ivorykit::stream::synth {

template <typename T>
class Channel {
 public:
  // False when the channel is closed (the value is dropped).
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      items_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  // Waits for the next value into `out`; false once the channel is closed.
  bool receive(T& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
    return take(out);
  }
  // The next value if one is waiting.
  bool try_receive(T& out) {
    std::lock_guard lock(mutex_);
    return take(out);
  }
  // Waits for the next value until `deadline`.
  bool receive_until(std::chrono::steady_clock::time_point deadline, T& out) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [this] { return closed_ || !items_.empty(); });
    return take(out);
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      items_.clear();
    }
    ready_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  // Under the lock.
  bool take(T& out) {
    if (closed_ || items_.empty()) return false;
    out = std::move(items_.front());
    items_.pop_front();
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace ivorykit::stream::synth
