/*
 * Sets up a strike noise's band-pass and adds its shaped samples one block at a time. Generator
 * state and filter history carry between calls, so consecutive blocks continue one stream.
 */
#include "piano/stream/synth/noise.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/random.h"

namespace ivorykit::stream::synth {

Noise Noise::band(double centre, double rate, std::uint64_t state, double gain, double tau,
                  double attack, std::uint64_t total) {
  const double w = 2.0 * std::numbers::pi * centre / rate;
  const double alpha = std::sin(w) / 1.8;
  Noise n;
  // alpha = sin w / 1.8 sets the bandwidth; b0 = -b2 = alpha/(1 + alpha) with b1 = 0 gives a gain
  // of 1 at the centre.
  n.b0 = alpha / (1.0 + alpha);
  n.b2 = -alpha / (1.0 + alpha);
  n.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
  n.a2 = (1.0 - alpha) / (1.0 + alpha);
  n.state = state;
  n.gain = gain;
  n.tau = tau;
  n.attack = attack;
  n.total = total;
  return n;
}

void Noise::add(std::span<float> out, std::uint64_t t0, double rate) {
  verra::SplitMix64 g(state);
  for (std::size_t i = 0; i < out.size() && t0 + i < total; ++i) {
    // The top 53 bits times 2^-53 lie in [0, 1), which is then mapped to [-1, 1).
    const double w = static_cast<double>(g.next_u64() >> 11) * (1.0 / 9007199254740992.0) * 2.0 - 1.0;
    const double y = b0 * w + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = w;
    y2 = y1;
    y1 = y;
    const double t = static_cast<double>(t0 + i);
    // At rate 48000 and tau 0.05, t = 2400 has decayed to e^-1 ≈ 0.37; before t reaches attack,
    // the ramp t/attack stays below 1.
    out[i] += static_cast<float>(std::exp(-t / rate / tau) * std::min(t / attack, 1.0) * gain * y);
  }
  state = g.state();
}

}  // namespace ivorykit::stream::synth
