#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include "base/convert.h"
#include "base/fpmode.h"

namespace fretverra_core::loudness {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double ABSOLUTE_GATE = -70.0;
constexpr double RELATIVE_GATE = -10.0;

double block_loudness(double z) { return 10.0 * std::log10(z) - 0.691; }

// Both K-weighting stages over one channel in transposed direct form II, 64-bit state;
// adds the squared output of each sub-block of `s` samples into `sums`.
void weigh_channel(const std::array<Biquad, 2>& k, std::span<const float> x, std::size_t s,
                   std::vector<double>& sums) {
  const Biquad& f = k[0];
  const Biquad& h = k[1];
  double f1 = 0.0, f2 = 0.0, h1 = 0.0, h2 = 0.0;
  for (std::size_t b = 0; b < sums.size(); ++b) {
    const float* p = x.data() + b * s;
    double acc = 0.0;
    for (std::size_t i = 0; i < s; ++i) {
      const double in = p[i];
      const double y = f.b0 * in + f1;
      f1 = f.b1 * in - f.a1 * y + f2;
      f2 = f.b2 * in - f.a2 * y;
      const double out = h.b0 * y + h1;
      h1 = h.b1 * y - h.a1 * out + h2;
      h2 = h.b2 * y - h.a2 * out;
      acc += out * out;
    }
    sums[b] += acc;
  }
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

float abs_max(std::span<const float> x) {
  float m = 0.0f;
  for (float v : x) m = std::fmax(m, std::fabs(v));
  return m;
}

// Raises `peak` by the interpolated points of one channel, skipping every pair of samples
// that cannot raise it.
void scan_channel(std::span<const float> x, float& peak) {
  const Taps& t = taps();
  if (x.size() < 16) return;
  const std::size_t last = x.size() - 16;
  for (std::size_t i = 0; i <= last; ++i) {
    const float around = std::max(std::fabs(x[i + 7]), std::fabs(x[i + 8]));
    if (1.5f * around < peak) continue;
    const float* p = x.data() + i;
    for (const auto& tap : t) {
      float acc = 0.0f;
      for (int k = 0; k < 16; ++k) acc += tap[k] * p[k];
      const float v = std::fabs(acc);
      if (v > peak) peak = v;
    }
  }
}

}  // namespace

std::array<Biquad, 2> k_weighting(double rate) {
  std::array<Biquad, 2> k{};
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
  std::vector<double> sums(m, 0.0);
  weigh_channel(k, left, s, sums);
  weigh_channel(k, right, s, sums);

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
  return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : NEG_INF;
}

}  // namespace fretverra_core::loudness
