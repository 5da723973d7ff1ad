/*
 * Advises huge pages for the 2 MiB-aligned middle of a buffer.
 */
#include "base/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace verra {

void prefer_large_pages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t LARGE = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // The range is rounded inward: start 0x100000 with 5 MiB gives first 0x200000 and last 0x600000,
  // two large pages.
  const std::uintptr_t first = (start + LARGE - 1) & ~(LARGE - 1);
  const std::uintptr_t last = (start + bytes) & ~(LARGE - 1);
  if (data == nullptr || last <= first) return;
  ::madvise(static_cast<char*>(data) + (first - start), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace verra
