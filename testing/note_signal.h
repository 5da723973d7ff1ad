// Music-like test audio: a note every quarter second, each a decaying tone of a random pitch
// and level with a third harmonic, the right channel a little quieter than the left.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/random.h"

namespace verra::testing {

struct NoteSignal {
  std::vector<float> left, right;
};

// `frames` frames at `rate`; note levels uniform in [level, level + spread); `decay` is the
// envelope's factor per frame.
inline NoteSignal note_signal(std::size_t frames, double rate, std::uint64_t seed, double level,
                              double spread, double decay) {
  SplitMix64 rng(seed);
  NoteSignal s{std::vector<float>(frames), std::vector<float>(frames)};
  const auto note_every = static_cast<std::size_t>(rate / 4.0);
  double env = 0.0, freq = 110.0, phase = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    if (i % note_every == 0) {
      env = level + spread * rng.uniform();
      freq = 55.0 * std::pow(2.0, std::floor(rng.uniform() * 24.0) / 12.0);
    }
    env *= decay;
    phase += 2.0 * std::numbers::pi * freq / rate;
    s.left[i] = static_cast<float>(env * (std::sin(phase) + 0.5 * std::sin(3.0 * phase)));
    s.right[i] = static_cast<float>(0.9 * s.left[i]);
  }
  return s;
}

}  // namespace verra::testing
