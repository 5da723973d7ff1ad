/*
 * Checks the processor for AVX2 once, during static initialisation. A relaxed atomic flag, read on
 * every query, can force the portable paths.
 */
#include "base/cpu.h"

#include <atomic>

namespace verra {
namespace {
std::atomic<bool> g_forced{false};
const bool g_has_avx2 = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}();
}  // namespace

bool use_avx2() { return g_has_avx2 && !g_forced.load(std::memory_order_relaxed); }
void force_portable(bool on) { g_forced.store(on, std::memory_order_relaxed); }

}  // namespace verra
