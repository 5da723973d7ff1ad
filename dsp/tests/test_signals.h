// Signals the dsp tests make for themselves.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "base/db.h"
#include "base/random.h"

namespace verra::dsp_tests {

inline std::size_t frames(double seconds, double rate) {
  return static_cast<std::size_t>(std::llround(seconds * rate));
}

// Appends a sine of `amplitude` (linear peak) at `freq` Hz, starting at `phase` radians.
inline void add_sine(std::vector<float>& out, double seconds, double rate, double freq,
                     double amplitude, double phase = 0.0) {
  const std::size_t n = frames(seconds, rate);
  const std::size_t start = out.size();
  out.resize(start + n);
  for (std::size_t i = 0; i < n; ++i)
    out[start + i] = static_cast<float>(
        amplitude *
        std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate + phase));
}

inline std::vector<float> sine(double seconds, double rate, double freq, double amplitude,
                               double phase = 0.0) {
  std::vector<float> out;
  add_sine(out, seconds, rate, freq, amplitude, phase);
  return out;
}

// Levels in dB as the sound code converts them.
using verra::db_to_gain;

// White noise, uniform in [-amplitude, amplitude).
inline std::vector<float> white_noise(std::size_t n, double amplitude, std::uint64_t seed) {
  SplitMix64 rng(seed);
  std::vector<float> out(n);
  for (float& v : out) v = static_cast<float>(amplitude * (2.0 * rng.uniform() - 1.0));
  return out;
}

}  // namespace verra::dsp_tests
