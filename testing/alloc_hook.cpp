/*
 * Replaces the global new and delete so that every allocation passes through counted_alloc. That
 * function bumps a per-thread counter only while the thread is marked. RealtimeScope marks the
 * thread and snapshots the counter. On destruction it restores the previous mark, so scopes can
 * nest and the outer one still counts the inner one's allocations.
 */
#include "testing/alloc_hook.h"

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {
thread_local bool t_marked = false;
thread_local uint64_t t_count = 0;

// The count is taken before allocating, so a failed allocation is still counted.
void* counted_alloc(std::size_t n, std::size_t align) {
  if (t_marked) ++t_count;
  // A zero-size request becomes 1, so new still gets a real block rather than a possibly null
  // result from malloc(0).
  if (n == 0) n = 1;
  void* p = align > alignof(std::max_align_t)
                ? std::aligned_alloc(align, (n + align - 1) / align * align)
                : std::malloc(n);
  // The nothrow forms below turn this exception into nullptr.
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

namespace verra::testing {
RealtimeScope::RealtimeScope() : start_(t_count), was_marked_(t_marked) { t_marked = true; }
RealtimeScope::~RealtimeScope() { t_marked = was_marked_; }
uint64_t RealtimeScope::allocations() const { return t_count - start_; }
}  // namespace verra::testing

// An alignment of 0 always takes the malloc path.
void* operator new(std::size_t n) { return counted_alloc(n, 0); }
void* operator new[](std::size_t n) { return counted_alloc(n, 0); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted_alloc(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n, 0);
  } catch (...) {
    return nullptr;
  }
}
// Every delete form uses free, which releases memory from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
