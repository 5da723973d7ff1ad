// The lane kernels without AVX2: the same operations as the AVX2 form, lane by lane.
#include <xmmintrin.h>

#include <cstddef>

#include "piano/stream/synth/osc.h"

namespace ivorykit::stream::synth::lanes {
namespace {

#define LANE_FN

// Four lanes at a time: the two halves of a group of eight in SSE registers, which every x86-64
// processor has.
struct V {
  __m128 lo, hi;
};
inline V splat(float x) { return {_mm_set1_ps(x), _mm_set1_ps(x)}; }
inline V load(const float* p) { return {_mm_loadu_ps(p), _mm_loadu_ps(p + 4)}; }
inline void store(float* p, const V& a) {
  _mm_storeu_ps(p, a.lo);
  _mm_storeu_ps(p + 4, a.hi);
}
inline V add(const V& a, const V& b) { return {_mm_add_ps(a.lo, b.lo), _mm_add_ps(a.hi, b.hi)}; }
inline V sub(const V& a, const V& b) { return {_mm_sub_ps(a.lo, b.lo), _mm_sub_ps(a.hi, b.hi)}; }
inline V mul(const V& a, const V& b) { return {_mm_mul_ps(a.lo, b.lo), _mm_mul_ps(a.hi, b.hi)}; }

#include "piano/stream/synth/osc_lanes.inc"

#undef LANE_FN

}  // namespace

void render_portable(Job& job) { render_any(job); }

void land_portable(float* gains, const float* targets, std::size_t count, float k, float* out,
                   std::size_t n) {
  for (std::size_t i = 0; i < count; i += 8) {
    const std::size_t c = count - i < 8 ? count - i : 8;
    land_eight(gains + i, targets + i, c, k, out + i * n, n);
  }
}

}  // namespace ivorykit::stream::synth::lanes
