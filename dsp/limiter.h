// The output limiter: a stereo look-ahead peak limiter that delays the signal by 5 ms, lowers
// the gain smoothly ahead of every peak that would cross the ceiling, holds it while peaks
// come and lets it recover afterwards. It also applies an input gain that may ramp across a
// block, so volume changes come without steps.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace fretverra_core::loudness {

struct Limiter {
  // Plain mode: recovery is exponential with a 0.2 s time constant. The look-ahead is
  // floor(0.005 × rate) frames, at least 1; every buffer is allocated here and never again.
  static Limiter with_ceiling(double rate, float ceiling);

  // Smoothed mode, as the live player limits: the smoothed level sinks toward deep
  // reductions with a 0.25 s time constant and rises at most 5 dB a second.
  static Limiter smoothed(double rate, float ceiling);

  // Limits one block in place and returns the smallest gain applied in it (1 for an empty
  // block). The input is multiplied by a gain moving linearly from `gain_from` (first frame)
  // toward `gain_to`; products that are not finite become 0. The output lags the input by
  // lookahead() frames. `right`, and `applied` when given, must be at least as long as `left`;
  // `applied` receives the gain of every output frame.
  float run(std::span<float> left, std::span<float> right, float gain_from, float gain_to,
            std::optional<std::span<float>> applied = std::nullopt);

  // The look-ahead (the delay through the limiter) in frames.
  std::size_t lookahead() const { return delay.size(); }

  std::vector<std::array<float, 2>> delay;  // the delay line, (left, right) pairs
  std::vector<float> gains;                 // the last n smoothed target gains
  double gain_sum = 0.0;                    // running sum of `gains`
  std::size_t pos = 0;                      // next slot of `delay` and `gains`
  std::size_t hold = 0;                     // frames left before the gain may recover
  float ceiling = 1.0f;                     // largest absolute sample value let out, linear
  float gain = 1.0f;                        // the target gain, in (0, 1]
  float release = 0.0f;                     // per-frame recovery coefficient
  float smooth_db = 0.0f;                   // the smoothed gain in dB (smoothed mode)
  float smoothing = 0.0f;                   // per-frame smoothing coefficient; 0 = plain mode
  float rise_db = 0.0f;                     // most the smoothed gain rises per frame, dB
};

}  // namespace fretverra_core::loudness
