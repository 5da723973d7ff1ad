// What the timing benchmarks share: the nearest-rank percentile they report, and the calling
// thread's own processor time.
#pragma once

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace verra::bench {

// The value at fraction `p` (0 to 1) of `v` sorted, rounded to the nearest rank; 0 when empty.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(std::llround(p * static_cast<double>(v.size() - 1)));
  return v[std::min(i, v.size() - 1)];
}

// The calling thread's processor time in microseconds: a piece's cost without the time other
// programs on a shared machine took from it.
inline double thread_cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e6 + double(t.tv_nsec) * 1e-3;
}

}  // namespace verra::bench
