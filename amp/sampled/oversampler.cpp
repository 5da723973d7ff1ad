/*
 * Resamples with one tap set. design builds a unit-sum windowed sinc, up splits it into factor
 * phases of 12 taps to make factor fine samples per input, and down applies the whole filter once
 * per base sample. Each ring stores every sample twice, half a ring apart, so a window read from
 * the current position never wraps.
 */
#include "amp/sampled/oversampler.h"

#include <algorithm>
#include <cmath>

namespace tubeverra::sampled {

double bessel_i0(double x) {
  const double y = x * x / 4.0;
  double sum = 1.0;
  double term = 1.0;
  for (int k = 1; k < 60; ++k) {
    term *= y / (static_cast<double>(k) * static_cast<double>(k));
    sum += term;
    // The series stops once a term falls below 1e-17 of the sum, or after 59 terms.
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

std::vector<double> Oversampler::design(std::size_t factor) {
  if (factor < 2) return {1.0};
  const std::size_t n = TAPS_PER_PHASE * factor;
  const double c = static_cast<double>(n - 1) / 2.0;
  const double fc = 0.47 / static_cast<double>(factor);
  const double i0_beta = bessel_i0(8.0);
  std::vector<double> h(n);
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(i) - c;
    const double sinc = x == 0.0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * x) / (M_PI * x);
    const double r = x / c;
    const double w = bessel_i0(8.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
    h[i] = sinc * w;
    sum += h[i];
  }
  // The unit sum gives down a gain of 1 at zero frequency; up multiplies by factor because each
  // phase holds only part of the taps.
  for (double& v : h) v /= sum;
  return h;
}

Oversampler::Oversampler(std::size_t f)
    : factor(std::min(f, MAX_FACTOR)),
      taps(design(factor)),
      down_len(taps.size()),
      up_ring(2 * TAPS_PER_PHASE, 0.0),
      down_ring(2 * std::max<std::size_t>(1, TAPS_PER_PHASE * factor), 0.0) {}

void Oversampler::up(double x, std::array<double, MAX_FACTOR>& out) {
  if (factor < 2) {
    out[0] = x;
    return;
  }
  constexpr std::size_t m = TAPS_PER_PHASE;
  // Writing backwards puts the newest sample at w[0], so w[j] is j input samples old.
  up_pos = up_pos == 0 ? m - 1 : up_pos - 1;  // (up_pos + m - 1) mod m
  up_ring[up_pos] = x;
  up_ring[up_pos + m] = x;
  const double gain = static_cast<double>(factor);
  const double* w = up_ring.data() + up_pos;
  for (std::size_t p = 0; p < factor; ++p) {
    double s = 0.0;
    // Phase p takes every factor-th tap starting at p: with factor 2, phase 0 takes the even taps
    // and phase 1 the odd ones.
    for (std::size_t j = 0; j < m; ++j) s += taps[p + j * factor] * w[j];
    out[p] = gain * s;
  }
}

double Oversampler::down(std::span<const double> xs) {
  if (factor < 2) return xs.empty() ? 0.0 : xs[0];
  const std::size_t d = down_len;
  // Fine samples past factor are ignored.
  const std::size_t count = std::min(xs.size(), factor);
  for (std::size_t i = 0; i < count; ++i) {
    down_pos = down_pos == 0 ? d - 1 : down_pos - 1;  // (down_pos + d - 1) mod d
    down_ring[down_pos] = xs[i];
    down_ring[down_pos + d] = xs[i];
  }
  const std::size_t n = std::min(d, taps.size());
  const double* w = down_ring.data() + down_pos;
  double s = 0.0;
  for (std::size_t j = 0; j < n; ++j) s += taps[j] * w[j];
  return s;
}

}  // namespace tubeverra::sampled
