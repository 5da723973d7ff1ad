// A note's band-limited strike noise: white noise from the note's own SplitMix64 stream through a
// band-pass biquad, shaped by a linear attack and an exponential decay.
#pragma once

#include <cstdint>
#include <span>

namespace ivorykit::stream::synth {

struct Noise {
  double b0 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;  // band-pass (b1 = 0)
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;  // last two white samples and outputs
  std::uint64_t state = 0;                          // generator state
  double gain = 0.0;
  double tau = 0.0;     // s
  double attack = 1.0;  // samples
  std::uint64_t total = 0;  // samples

  // A band-pass of unit peak gain at `centre` Hz, state cleared.
  static Noise band(double centre, double rate, std::uint64_t state, double gain, double tau,
                    double attack, std::uint64_t total);
  // Adds the noise from its sample t0 on, while t0 + i is below the total length.
  void add(std::span<float> out, std::uint64_t t0, double rate);
};

}  // namespace ivorykit::stream::synth
