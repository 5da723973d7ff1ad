#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include <immintrin.h>

#include "base/convert.h"
#include "base/db.h"
#include "base/fpmode.h"

namespace fretverra_core::loudness {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double ABSOLUTE_GATE = -70.0;
constexpr double RELATIVE_GATE = -10.0;

double block_loudness(double z) { return 10.0 * std::log10(z) - 0.691; }

// One channel's K-weighting state: both stages in 64 bits.
struct Weigher {
  const std::array<eq::Section, 2>& k;
  double f1 = 0.0, f2 = 0.0, h1 = 0.0, h2 = 0.0;

  double operator()(float x) { return k[1].step(k[0].step(x, f1, f2), h1, h2); }
};

// The sum of the squared K-weighted samples of both channels for each sub-block of `s`
// samples. The channels run side by side so that their filters overlap in the processor.
std::vector<double> sub_block_sums(const std::array<eq::Section, 2>& k, std::span<const float> left,
                                   std::span<const float> right, std::size_t s, std::size_t m) {
  std::vector<double> sums(m);
  Weigher wl{k}, wr{k};
  for (std::size_t b = 0; b < m; ++b) {
    const float* l = left.data() + b * s;
    const float* r = right.data() + b * s;
    double acc_l = 0.0, acc_r = 0.0;
    for (std::size_t i = 0; i < s; ++i) {
      const double yl = wl(l[i]);
      const double yr = wr(r[i]);
      acc_l += yl * yl;
      acc_r += yr * yr;
    }
    sums[b] = acc_l + acc_r;
  }
  return sums;
}

// Mean of the gating blocks whose loudness is strictly above `gate`; 0 when none is.
double gated_mean(const std::vector<double>& z, double gate) {
  double sum = 0.0;
  std::size_t count = 0;
  for (double v : z) {
    if (block_loudness(v) > gate) {
      sum += v;
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// The 16-tap windowed-sinc interpolators for the positions 0.25, 0.5 and 0.75 between
// samples 7 and 8.
using Taps = std::array<std::array<float, 16>, 3>;

Taps make_taps() {
  Taps t{};
  const double pos[3] = {0.25, 0.5, 0.75};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 16; ++k) {
      const double x = k - 7 - pos[j];
      const double px = std::numbers::pi * x;
      const double window = 0.5 * (1.0 + std::cos(px / 8.0));
      t[j][k] = static_cast<float>(std::sin(px) / px * window);
    }
  }
  return t;
}

const Taps& taps() {
  static const Taps t = make_taps();
  return t;
}

const __m128 ABS_MASK = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));

// The largest absolute sample value; NaN samples are ignored.
float abs_max(std::span<const float> x) {
  __m128 m = _mm_setzero_ps();
  std::size_t i = 0;
  // max_ps gives its second operand when either is NaN, so m never becomes NaN.
  for (; i + 4 <= x.size(); i += 4)
    m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x.data() + i), ABS_MASK), m);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  float best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; i < x.size(); ++i) best = std::fmax(best, std::fabs(x[i]));
  return best;
}

// The interpolated points between samples i+7 and i+8 raise `peak` when larger.
void interpolate_at(const float* p, float& peak) {
  for (const auto& tap : taps()) {
    float acc = 0.0f;
    for (int k = 0; k < 16; ++k) acc += tap[k] * p[k];
    const float v = std::fabs(acc);
    if (v > peak) peak = v;
  }
}

// Raises `peak` by the interpolated points of one channel, skipping every pair of samples
// that cannot raise it (1.5 times the larger of the pair below the running peak). Four start
// positions are screened at once; the peak only grows, so a screened-out position stays out,
// and the positions that pass are checked again one by one against the running peak.
void scan_channel(std::span<const float> x, float& peak) {
  if (x.size() < 16) return;
  const std::size_t positions = x.size() - 15;
  const __m128 one_and_half = _mm_set1_ps(1.5f);
  std::size_t i = 0;
  for (; i + 4 <= positions; i += 4) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(x.data() + i + 7), ABS_MASK);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(x.data() + i + 8), ABS_MASK);
    const __m128 around = _mm_mul_ps(one_and_half, _mm_max_ps(a, b));
    // Lanes where around < peak are skipped; NaN lanes go on to the exact check.
    const int skip = _mm_movemask_ps(_mm_cmplt_ps(around, _mm_set1_ps(peak)));
    if (skip == 0xf) continue;
    for (std::size_t j = i; j < i + 4; ++j) {
      const float near = std::max(std::fabs(x[j + 7]), std::fabs(x[j + 8]));
      if (!(1.5f * near < peak)) interpolate_at(x.data() + j, peak);
    }
  }
  for (; i < positions; ++i) {
    const float near = std::max(std::fabs(x[i + 7]), std::fabs(x[i + 8]));
    if (!(1.5f * near < peak)) interpolate_at(x.data() + i, peak);
  }
}

}  // namespace

std::array<eq::Section, 2> k_weighting(double rate) {
  std::array<eq::Section, 2> k{};
  {
    // High shelf around 1682 Hz.
    const double kk = std::tan(5284.078578647628 / rate);
    const double q = 0.7071752369554196;
    const double vh = 1.5848647011308556;
    const double vb = 1.2587209302325617;
    const double a0 = 1.0 + kk / q + kk * kk;
    k[0].b0 = (vh + vb * kk / q + kk * kk) / a0;
    k[0].b1 = 2.0 * (kk * kk - vh) / a0;
    k[0].b2 = (vh - vb * kk / q + kk * kk) / a0;
    k[0].a1 = 2.0 * (kk * kk - 1.0) / a0;
    k[0].a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  {
    // High-pass around 38 Hz.
    const double kk = std::tan(119.8061151453059 / rate);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + kk / q + kk * kk;
    k[1].b0 = 1.0;
    k[1].b1 = -2.0;
    k[1].b2 = 1.0;
    k[1].a1 = 2.0 * (kk * kk - 1.0) / a0;
    k[1].a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  return k;
}

double integrated(std::span<const float> left, std::span<const float> right, double rate) {
  const double sub = verra::round_half_away(0.1 * rate);
  const std::size_t s = verra::sat_cast<std::size_t>(sub);
  const std::size_t n = std::min(left.size(), right.size());
  if (s == 0 || n / 4 < s) return NEG_INF;
  const std::size_t m = n / s;
  verra::FlushGuard flush;  // long silent stretches must not run on denormal filter states
  const auto k = k_weighting(rate);
  const std::vector<double> sums = sub_block_sums(k, left, right, s, m);

  std::vector<double> z(m - 3);
  const double block = 4.0 * static_cast<double>(s);
  for (std::size_t i = 0; i + 3 < m; ++i)
    z[i] = (sums[i] + sums[i + 1] + sums[i + 2] + sums[i + 3]) / block;

  const double absolute = gated_mean(z, ABSOLUTE_GATE);
  const double relative = block_loudness(absolute) + RELATIVE_GATE;
  const double result = block_loudness(gated_mean(z, std::max(relative, ABSOLUTE_GATE)));
  return std::isfinite(result) ? result : NEG_INF;
}

double true_peak_db(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  left = left.first(n);
  right = right.first(n);
  float peak = abs_max(left);
  scan_channel(left, peak);
  peak = std::fmax(peak, abs_max(right));
  scan_channel(right, peak);
  return peak > 0.0f ? verra::gain_to_db(static_cast<double>(peak)) : NEG_INF;
}

}  // namespace fretverra_core::loudness
