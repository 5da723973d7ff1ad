// An unbounded channel with many senders and one receiver. A send never blocks; it fails (and
// drops the value) once the receiver is gone. Receiving never blocks, locks or allocates: the
// nodes that carried values go back to a shared free list from which later sends take them.
// Nodes are freed only with the channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "base/result.h"

namespace fretverra::player {

namespace channel_detail {

template <typename T>
struct Node {
  std::atomic<Node*> next{nullptr};
  std::optional<T> value;
  std::atomic<Node*> spare{nullptr};  // link in the free list
};

// The queue itself: an intrusive multi-producer, single-consumer list with a stub node
// (producers swap the tail, the consumer walks from the head), and a free list of used nodes.
template <typename T>
class Core {
 public:
  Core() {
    stub_ = new Node<T>();
    head_ = stub_;
    tail_.store(stub_, std::memory_order_relaxed);
  }
  ~Core() {
    Node<T>* n = head_;
    while (n) {
      Node<T>* next = n->next.load(std::memory_order_relaxed);
      delete n;
      n = next;
    }
    n = pointer(spare_.load(std::memory_order_relaxed));
    while (n) {
      Node<T>* next = n->spare.load(std::memory_order_relaxed);
      delete n;
      n = next;
    }
  }
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  bool send(T value) {
    if (closed_.load(std::memory_order_acquire)) return false;
    Node<T>* node = take_spare();
    if (!node) {
      node = new (std::nothrow) Node<T>();
      if (!node) return false;
    }
    node->value.emplace(std::move(value));
    node->next.store(nullptr, std::memory_order_relaxed);
    Node<T>* prev = tail_.exchange(node, std::memory_order_acq_rel);
    prev->next.store(node, std::memory_order_release);
    return true;
  }

  // The oldest value whose send has completed; none when nothing is waiting (or when the
  // next sender is between its two steps, in which case its value comes at a later call).
  std::optional<T> receive() {
    Node<T>* next = head_->next.load(std::memory_order_acquire);
    if (!next) return std::nullopt;
    std::optional<T> out(std::move(next->value));
    next->value.reset();
    Node<T>* old = head_;
    head_ = next;  // `next` becomes the stub; its value is already taken
    give_spare(old);
    return out;
  }

  void close() { closed_.store(true, std::memory_order_release); }
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  // The free list is a stack of nodes whose top word carries a 16-bit change count above the
  // 48-bit pointer, so a pop that raced with a pop and a push of the same node fails its CAS.
  static constexpr int TAG_SHIFT = 48;
  static constexpr uint64_t POINTER_MASK = (uint64_t{1} << TAG_SHIFT) - 1;
  static Node<T>* pointer(uint64_t word) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the free list's word is a tagged pointer
    return reinterpret_cast<Node<T>*>(static_cast<uintptr_t>(word & POINTER_MASK));
  }
  static uint64_t word(Node<T>* node, uint64_t old) {
    return (((old >> TAG_SHIFT) + 1) << TAG_SHIFT) |
           static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
  }

  Node<T>* take_spare() {
    uint64_t top = spare_.load(std::memory_order_acquire);
    while (Node<T>* node = pointer(top)) {
      Node<T>* next = node->spare.load(std::memory_order_relaxed);
      if (spare_.compare_exchange_weak(top, word(next, top), std::memory_order_acquire,
                                       std::memory_order_acquire)) {
        return node;
      }
    }
    return nullptr;
  }
  void give_spare(Node<T>* node) {
    VERRA_ASSERT((reinterpret_cast<uintptr_t>(node) & ~POINTER_MASK) == 0);
    uint64_t top = spare_.load(std::memory_order_relaxed);
    do {
      node->spare.store(pointer(top), std::memory_order_relaxed);
    } while (!spare_.compare_exchange_weak(top, word(node, top), std::memory_order_release,
                                           std::memory_order_relaxed));
  }

  Node<T>* stub_ = nullptr;
  Node<T>* head_ = nullptr;  // consumer only
  alignas(64) std::atomic<Node<T>*> tail_{nullptr};
  alignas(64) std::atomic<uint64_t> spare_{0};
  std::atomic<bool> closed_{false};
};

}  // namespace channel_detail

template <typename T>
class Receiver;

// A sending handle; copies share the channel.
template <typename T>
class Sender {
 public:
  Sender() = default;
  // Sends `value`; false, with the value dropped, when the receiver is gone.
  bool send(T value) const { return core_ && core_->send(std::move(value)); }
  bool connected() const { return core_ && !core_->closed(); }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  std::shared_ptr<channel_detail::Core<T>> core_;
};

// The one receiving handle. Dropping it makes every later send fail.
template <typename T>
class Receiver {
 public:
  Receiver() = default;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Never waits, locks or allocates.
  std::optional<T> try_receive() { return core_ ? core_->receive() : std::nullopt; }

 private:
  template <typename U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<channel_detail::Core<T>> core) : core_(std::move(core)) {}
  void close() {
    if (core_) core_->close();
  }
  std::shared_ptr<channel_detail::Core<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<channel_detail::Core<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace fretverra::player
