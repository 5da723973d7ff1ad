// The lane kernels in portable C++: the same operations as the AVX2 form, lane by lane.
#include <cstddef>

#include "piano/osc.h"

namespace ivorykit::stream::synth::lanes {
namespace {

#define LANE_FN

// Eight floats, one per lane. The helpers below apply each operation element by element in lane
// order.
struct V {
  float v[8];
};
inline V splat(float x) {
  V r;
  for (float& e : r.v) e = x;
  return r;
}
// Reads exactly eight floats from p; store likewise writes eight.
inline V load(const float* p) {
  V r;
  for (int k = 0; k < 8; ++k) r.v[k] = p[k];
  return r;
}
inline void store(float* p, const V& a) {
  for (int k = 0; k < 8; ++k) p[k] = a.v[k];
}
inline V add(const V& a, const V& b) {
  V r;
  for (int k = 0; k < 8; ++k) r.v[k] = a.v[k] + b.v[k];
  return r;
}
inline V sub(const V& a, const V& b) {
  V r;
  for (int k = 0; k < 8; ++k) r.v[k] = a.v[k] - b.v[k];
  return r;
}
inline V mul(const V& a, const V& b) {
  V r;
  for (int k = 0; k < 8; ++k) r.v[k] = a.v[k] * b.v[k];
  return r;
}

#include "piano/osc_lanes.inc"

#undef LANE_FN

}  // namespace

void render_portable(Job& job) { render_any(job); }

// Walks the gains in groups of eight, with a shorter last group: count 19 gives 8, 8, 3. `out`
// advances n samples per gain, so it holds n samples for each gain, in gain order.
void land_portable(float* gains, const float* targets, std::size_t count, float k, float* out,
                   std::size_t n) {
  for (std::size_t i = 0; i < count; i += 8) {
    const std::size_t c = count - i < 8 ? count - i : 8;
    land_eight(gains + i, targets + i, c, k, out + i * n, n);
  }
}

}  // namespace ivorykit::stream::synth::lanes
