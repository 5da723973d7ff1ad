// A fixed ring for one producer thread and one consumer thread: allocated once, never waits,
// never allocates afterwards.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace fretverra::player {

template <typename T>
class SpscRing {
 public:
  // Room for `capacity` values.
  explicit SpscRing(std::size_t capacity) : slots_(capacity + 1) {}

  std::size_t capacity() const { return slots_.size() - 1; }

  // Producer: false when the ring is full (the value is not written).
  bool push(const T& value) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t next = w + 1 == slots_.size() ? 0 : w + 1;
    if (next == read_.load(std::memory_order_acquire)) return false;
    slots_[w] = value;
    write_.store(next, std::memory_order_release);
    return true;
  }

  // Producer: how many values could be pushed now.
  std::size_t writable() const {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    const std::size_t r = read_.load(std::memory_order_acquire);
    return r > w ? r - w - 1 : slots_.size() - 1 - (w - r);
  }

  // Producer: pushes the first min(values, writable()) values and publishes them together;
  // gives how many were pushed.
  std::size_t push_some(std::span<const T> values) {
    const std::size_t n = std::min(values.size(), writable());
    std::size_t w = write_.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < n; ++i) {
      slots_[w] = values[i];
      w = w + 1 == slots_.size() ? 0 : w + 1;
    }
    write_.store(w, std::memory_order_release);
    return n;
  }

  // Consumer: how many values are waiting.
  std::size_t readable() const {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    const std::size_t w = write_.load(std::memory_order_acquire);
    return w >= r ? w - r : slots_.size() - (r - w);
  }

  // Consumer: the i-th waiting value (i < readable()), left in the ring.
  const T& peek(std::size_t i) const {
    std::size_t at = read_.load(std::memory_order_relaxed) + i;
    if (at >= slots_.size()) at -= slots_.size();
    return slots_[at];
  }

  // Consumer: gives the room of the `n` oldest waiting values (n <= readable()) back.
  void release(std::size_t n) {
    std::size_t r = read_.load(std::memory_order_relaxed) + n;
    if (r >= slots_.size()) r -= slots_.size();
    read_.store(r, std::memory_order_release);
  }

  // Consumer: the oldest value, or none.
  std::optional<T> pop() {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    if (r == write_.load(std::memory_order_acquire)) return std::nullopt;
    T value = slots_[r];
    read_.store(r + 1 == slots_.size() ? 0 : r + 1, std::memory_order_release);
    return value;
  }

 private:
  std::vector<T> slots_;
  alignas(64) std::atomic<std::size_t> write_{0};
  alignas(64) std::atomic<std::size_t> read_{0};
};

}  // namespace fretverra::player
