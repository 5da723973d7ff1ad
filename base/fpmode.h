// Flush-to-zero / denormals-are-zero for the duration of a render call.
#pragma once

#include <xmmintrin.h>

namespace verra {

class FlushGuard {
 public:
  FlushGuard() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
  ~FlushGuard() { _mm_setcsr(saved_); }
  FlushGuard(const FlushGuard&) = delete;
  FlushGuard& operator=(const FlushGuard&) = delete;

 private:
  unsigned saved_;
};

}  // namespace verra
