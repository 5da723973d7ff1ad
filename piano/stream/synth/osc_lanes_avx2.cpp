// The lane kernels with AVX2: eight 32-bit lanes in one register, no fused multiply-add.
#include <immintrin.h>

#include <cstddef>

#include "piano/stream/synth/osc.h"

namespace ivorykit::stream::synth::lanes {
namespace {

// The target attribute lets these helpers use AVX2 in this file; callers reach render_avx2 only
// where the processor has it.
#define LANE_FN __attribute__((target("avx2")))

using V = __m256;
// The operations osc_lanes.inc is written against; the portable file gives the same names to two
// SSE halves.
LANE_FN inline V splat(float x) { return _mm256_set1_ps(x); }
LANE_FN inline V load(const float* p) { return _mm256_loadu_ps(p); }
LANE_FN inline void store(float* p, V a) { _mm256_storeu_ps(p, a); }
LANE_FN inline V add(V a, V b) { return _mm256_add_ps(a, b); }
LANE_FN inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
LANE_FN inline V mul(V a, V b) { return _mm256_mul_ps(a, b); }

#include "piano/stream/synth/osc_lanes.inc"

#undef LANE_FN

}  // namespace

__attribute__((target("avx2"))) void render_avx2(Job& job) { render_any(job); }

__attribute__((target("avx2"))) void land_avx2(float* gains, const float* targets,
                                               std::size_t count, float k, float* out,
                                               std::size_t n) {
  // Gains go eight at a time, one register's lanes; each gain owns a row of n samples, hence out +
  // i·n.
  for (std::size_t i = 0; i < count; i += 8) {
    // The last group may be short: a count of 19 gives groups of 8, 8 and 3.
    const std::size_t c = count - i < 8 ? count - i : 8;
    land_eight(gains + i, targets + i, c, k, out + i * n, n);
  }
}

}  // namespace ivorykit::stream::synth::lanes
