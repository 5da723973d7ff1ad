// Music-like test audio for loudness tests and benchmarks: notes as decaying bursts of coloured
// noise at varying levels, with rests, so that peaks come and go like played music.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/random.h"

namespace verra::testing {

struct StereoNoise {
  std::vector<float> left, right;
};

// `n` frames at `rate`: a new burst every 12000 frames (15% of them rests), each decaying over
// 0.1 to 0.6 s, scaled by the channel's gain and faded in linearly over `fade_in_seconds`.
inline StereoNoise music_noise(std::size_t n, double rate, std::uint64_t seed,
                               double left_gain = 3.0, double right_gain = 3.0,
                               double fade_in_seconds = 0.0) {
  SplitMix64 rng(seed);
  StereoNoise a{std::vector<float>(n), std::vector<float>(n)};
  double env = 0.0, decay = 0.9999, lp_l = 0.0, lp_r = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 12000 == 0) {
      env = rng.uniform() < 0.15 ? 0.0 : 0.05 + 0.6 * rng.uniform();
      decay = 1.0 - 1.0 / (rate * (0.1 + 0.5 * rng.uniform()));
    }
    env *= decay;
    lp_l += 0.2 * (2.0 * rng.uniform() - 1.0 - lp_l);
    lp_r += 0.2 * (2.0 * rng.uniform() - 1.0 - lp_r);
    double fade = 1.0;
    if (fade_in_seconds > 0.0) {
      fade = static_cast<double>(i) / (fade_in_seconds * rate + 1.0);
      if (fade > 1.0) fade = 1.0;
    }
    a.left[i] = static_cast<float>(left_gain * env * lp_l * fade);
    a.right[i] = static_cast<float>(right_gain * env * lp_r * fade);
  }
  return a;
}

}  // namespace verra::testing
