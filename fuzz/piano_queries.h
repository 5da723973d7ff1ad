// What the piano table fuzz targets share: the input split into a query seed and a table text,
// random query values that reach every edge (NaN, infinities, keys beyond the keyboard), and a
// check that queries allocate nothing.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/random.h"
#include "base/result.h"

namespace piano_fuzz {

inline thread_local bool counting = false;
inline thread_local std::size_t allocations = 0;

inline void on_malloc(const volatile void*, std::size_t) {
  if (counting) ++allocations;
}
inline void on_free(const volatile void*) {}

struct Input {
  verra::SplitMix64 rng;
  std::string_view text;
};

// The first 8 bytes seed the queries; the rest is the table's text.
inline Input split(const std::uint8_t* data, std::size_t size) {
  static const bool hooked = (__sanitizer_install_malloc_and_free_hooks(on_malloc, on_free), true);
  (void)hooked;
  std::uint64_t seed = 0;
  std::size_t n = size < 8 ? size : 8;
  std::memcpy(&seed, data, n);
  return Input{verra::SplitMix64(seed),
               std::string_view(reinterpret_cast<const char*>(data) + n, size - n)};
}

// A value from a few edges and ordinary ranges.
inline double value(verra::SplitMix64& r, double lo, double hi) {
  switch (r.next_u64() % 8) {
    case 0: return std::numeric_limits<double>::quiet_NaN();
    case 1: return r.next_u64() % 2 ? INFINITY : -INFINITY;
    case 2: return double(std::int64_t(r.next_u64() % 400) - 100);
    default: return lo + (hi - lo) * r.uniform();
  }
}

// Counts the allocations of a block of queries; any is a fault.
class NoAllocation {
 public:
  NoAllocation() {
    allocations = 0;
    counting = true;
  }
  ~NoAllocation() {
    counting = false;
    VERRA_ASSERT(allocations == 0);
  }
};

inline void finite_or_inf(double v) { VERRA_ASSERT(!std::isnan(v)); }

}  // namespace piano_fuzz
