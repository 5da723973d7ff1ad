// Pitch measurement of rendered tones: the magnitude of a Hann-windowed signal's spectrum at
// any frequency, and the strongest frequency near a given one.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace verra::testing {

// Magnitude of the Hann-windowed signal's spectrum at frequency f (Hz) at `rate`.
inline double magnitude_at(std::span<const float> x, double f, double rate) {
  double re = 0.0, im = 0.0;
  const double n = static_cast<double>(x.size());
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * k / n);
    const double ph = 2.0 * std::numbers::pi * f * k / rate;
    re += w * x[k] * std::cos(ph);
    im += w * x[k] * std::sin(ph);
  }
  return std::hypot(re, im);
}

// The strongest frequency within ±60 cents of `near`, found by a coarse scan and a
// golden-section search.
inline double peak_near(std::span<const float> x, double near, double rate) {
  double lo = near * std::exp2(-60.0 / 1200.0), hi = near * std::exp2(60.0 / 1200.0);
  double best = lo, best_m = -1.0;
  for (int k = 0; k <= 60; ++k) {
    const double f = lo + (hi - lo) * k / 60.0;
    const double m = magnitude_at(x, f, rate);
    if (m > best_m) best_m = m, best = f;
  }
  const double step = (hi - lo) / 60.0;
  double a = best - step, b = best + step;
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int it = 0; it < 40; ++it) {
    const double c = b - g * (b - a), d = a + g * (b - a);
    if (magnitude_at(x, c, rate) > magnitude_at(x, d, rate)) b = d;
    else a = c;
  }
  return 0.5 * (a + b);
}

}  // namespace verra::testing
