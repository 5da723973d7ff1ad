// A fixed ring for one producer thread and one consumer thread: allocated once, never waits,
// never allocates afterwards.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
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
