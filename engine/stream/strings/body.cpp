/*
 * Builds a stereo side's body impulse response from named parameters. The values are read into
 * BodyValues. modes_of lists modes (frequency, amplitude, ring time): an air mode, a top mode,
 * table modes chosen by a rounded family number, and 300 jittered small modes from a seeded
 * generator, with sign flips for a second side. response_of sums each mode as a decaying sinusoid,
 * high-passes at the air frequency and scales the result so its 1/f-weighted power between 60 Hz
 * and 8 kHz is 1. The same values and seed always give the same response.
 */
#include "engine/stream/strings/body.h"
#include "base/db.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "base/convert.h"
#include "base/random.h"
#include "dsp/eq.h"
#include "dsp/fft.h"
#include "engine/params.h"

namespace fretverra_core::body {

namespace {

constexpr double kPi = std::numbers::pi;

struct TableMode {
  // `r` is a multiple of the top frequency and `ring` a multiple of the body ring time.
  double r, amp, ring;
};

// A guitar's own: the top's next modes; ring factors 0.8/√r.
constexpr TableMode kGuitar[] = {
    {1.25, -0.55, 0.8 * 0.8944271909999159}, {1.45, -0.22, 0.8 * 0.8304547985373997},
    {1.95, 0.25, 0.8 * 0.7161148740394329},  {2.2, 0.6, 0.8 * 0.674199862463242},
    {2.6, -0.25, 0.8 * 0.6201736729460423},  {2.85, 0.32, 0.8 * 0.5923488777590924},
    {3.3, -0.2, 0.8 * 0.5504818825631803},   {3.8, 0.25, 0.8 * 0.5129891760425771},
};

// A classical and a steel-string box.
constexpr TableMode kBox[] = {
    {1.12, -0.8, 0.7},  {1.43, -0.35, 0.2}, {1.65, 0.3, 0.3},   {1.85, 0.9, 0.3},
    {2.1, -0.35, 0.25}, {2.5, 0.45, 0.2},   {2.85, -0.3, 0.18}, {3.3, 0.35, 0.15},
    {3.8, -0.25, 0.13}, {4.4, 0.3, 0.11},   {5.1, -0.25, 0.1},  {5.9, 0.25, 0.09},
};

int family(double body_modes) {
  // Rounds to the nearest family and clamps it to 0..3, so 1.6 gives 2. Family 0 adds no table
  // modes, family 1 adds the guitar table, and families 2 and 3 add the box table plus the back
  // mode.
  return static_cast<int>(std::clamp(std::floor(body_modes + 0.5), 0.0, 3.0));
}

// Second-order high-pass (Q = 1/√2) run in place from a zero state.
void high_pass(std::vector<double>& y, double fc, double sample_rate) {
  // Standard biquad high-pass coefficients divided by a0 = 1 + alpha; alpha = sin w0 / (2Q) with Q
  // = 1/√2.
  const double w0 = 2.0 * kPi * fc / sample_rate;
  const double alpha = std::sin(w0) / std::sqrt(2.0);
  const double cw = std::cos(w0);
  eq::Section hp;
  hp.b0 = (1.0 + cw) / (2.0 * (1.0 + alpha));
  hp.b1 = -(1.0 + cw) / (1.0 + alpha);
  hp.b2 = hp.b0;
  hp.a1 = -2.0 * cw / (1.0 + alpha);
  hp.a2 = (1.0 - alpha) / (1.0 + alpha);
  // Zero state on every call, so the second pass in response_of is a fresh section in series,
  // giving a steeper slope.
  double z1 = 0.0, z2 = 0.0;
  for (double& v : y) v = hp.step(v, z1, z2);
}

}  // namespace

std::vector<Mode> modes_of(const BodyValues& b, uint64_t seed, bool second_side) {
  // Every frequency is divided by the size, so a larger body lowers all its modes.
  const double S = b.size, T = b.ring;
  const int o = family(b.modes);
  std::vector<Mode> modes;
  // The largest count is 2 + 12 + 1 + 300 = 315, so the list never reallocates.
  modes.reserve(316);
  modes.push_back(Mode{b.air / S, b.air_level, T});
  const double top_amp = o == 3 ? 2.8 : o == 2 ? 2.0 : 0.8;
  const double top_ring = o == 2 ? 0.45 : 0.8;
  modes.push_back(Mode{b.top / S, top_amp, top_ring * T});
  if (o == 1) {
    for (const TableMode& m : kGuitar) modes.push_back(Mode{m.r * b.top / S, m.amp, m.ring * T});
  } else if (o >= 2) {
    for (const TableMode& m : kBox) modes.push_back(Mode{m.r * b.top / S, m.amp, m.ring * T});
    if (b.back > 0.0) modes.push_back(Mode{b.back_hz / S, b.back, 0.6 * T});
  }

  // Small modes: 300 slots of 19 Hz from 300 Hz to 6 kHz, each jittered.
  const double f_min = o <= 1 ? 900.0 : 1500.0;
  verra::SplitMix64 g(seed ^ 0x9e3779b97f4accc2ULL);
  for (int i = 0; i < 300; ++i) {
    const double u1 = g.uniform();
    // Slot i spans 19 Hz from 300 + 19i, and the mode lands in the middle 60 % of the slot; slot 0
    // gives 303.8..315.2 Hz.
    const double f = 300.0 + 5700.0 * (i + 0.2 + 0.6 * u1) / 300.0;
    double sign = 1.0;
    if (o >= 1) {
      sign = g.uniform() < 0.5 ? -1.0 : 1.0;
      // Family 0 keeps every slot with a positive sign. Other families draw a random sign and drop
      // slots below f_min, judged before the size scaling.
      if (f < f_min) continue;
    }
    const double F = f / S;
    const double u3 = g.uniform();
    // The amplitude falls as 1/√f. It is tilted per octave above 300 Hz, from −6 dB at bright 0 to
    // +6 dB at bright 1, raised by `radiate` dB per octave between 900 Hz and 8 kHz, and varied
    // randomly by 0.6..1.4.
    const double amp =
        sign * 0.35 * std::sqrt(11.106226428191304 / (f * 300.0 / 5700.0)) *
        verra::db_to_gain(std::log2(F / 300.0) * (12.0 * b.bright - 6.0)) *
        verra::db_to_gain(std::log2(std::min(std::max(F, 900.0), 8000.0) / 900.0) * b.radiate) *
        (0.6 + 0.8 * u3);
    // Ring time falls as (300/F)^0.7 from half the body ring, with a floor of 10 ms.
    const double ring = std::max(0.5 * T * std::pow(300.0 / F, 0.7), 0.01);
    modes.push_back(Mode{F, amp, ring});
  }

  // The air mode (index 0) and the top mode (index 1) keep their sign. For families 1–3, among the
  // next modes only j == 1 and j == fixed2 flip; past E, each mode flips on a coin toss.
  if (second_side && modes.size() >= 3) {
    verra::SplitMix64 g2(seed ^ 0x9e3779b97f4a2dcbULL);
    if (o == 0) {
      if (g2.uniform() < 0.5) modes[2].amp = -modes[2].amp;
      for (std::size_t k = 3; k < modes.size(); ++k)
        if (g2.uniform() < 0.5) modes[k].amp = -modes[k].amp;
    } else {
      const std::size_t E = o == 1 ? 8 : 12;
      const std::size_t fixed2 = o == 1 ? 6 : 4;
      for (std::size_t k = 3; k < modes.size(); ++k) {
        const std::size_t j = k - 2;
        bool flip;
        if (j < E) flip = j == 1 || j == fixed2;
        else flip = g2.uniform() < 0.5;
        if (flip) modes[k].amp = -modes[k].amp;
      }
    }
  }
  return modes;
}

std::vector<float> response_of(const BodyValues& b, double sample_rate, uint64_t seed,
                               bool second_side) {
  const std::vector<Mode> modes = modes_of(b, seed, second_side);
  double t_max = 0.0;
  for (const Mode& m : modes) t_max = std::max(t_max, m.ring);
  // Long enough for the longest mode to fall 80 dB (4/3 of its 60 dB ring), capped at 1.5 s, with
  // at least one sample; a 0.9 s ring gives 1.2 s, 57600 samples at 48 kHz.
  const std::size_t n = std::max<std::size_t>(
      verra::sat_cast<std::size_t>(std::min(80.0 * t_max / 60.0, 1.5) * sample_rate), 1);

  std::vector<double> y(n, 0.0);
  for (const Mode& m : modes) {
    // Written negated so a NaN frequency is skipped too, as are modes at or above 0.45 of the
    // sample rate.
    if (!(m.freq < 0.45 * sample_rate)) continue;
    const double B = std::exp(-verra::DECAY_60DB / (m.ring * sample_rate));
    const double w = 2.0 * kPi * m.freq / sample_rate;
    const double c1 = 2.0 * B * std::cos(w);
    const double c2 = B * B;
    double ym2 = 0.0;
    // The two-pole recurrence from y[0] = 0 and y[1] = amp·B·sin w yields amp·B^j·sin(jw) at
    // sample j.
    double ym1 = m.amp * B * std::sin(w);
    if (n > 1) y[1] += ym1;
    for (std::size_t j = 2; j < n; ++j) {
      const double v = c1 * ym1 - c2 * ym2;
      y[j] += v;
      ym2 = ym1;
      ym1 = v;
    }
  }

  const double fc = b.air / b.size;
  high_pass(y, fc, sample_rate);
  if (b.reflex >= 0.5) high_pass(y, fc, sample_rate);

  // Power weighted by 1/f (equal weight per octave) over 60 Hz to 8 kHz is made 1.
  const std::size_t L = std::bit_ceil(2 * n);
  verra::dsp::AlignedVec<verra::dsp::cf64> bins(L);
  for (std::size_t j = 0; j < n; ++j) bins[j] = verra::dsp::cf64(y[j], 0.0);
  verra::dsp::fft_c2c(L, bins.data(), bins.data(), false);
  double num = 0.0, den = 0.0;
  for (std::size_t k = 0; k < L / 2; ++k) {
    const double f = static_cast<double>(k) * sample_rate / static_cast<double>(L);
    if (f < 60.0 || f > 8000.0) continue;
    num += std::norm(bins[k]) / f;
    den += 1.0 / f;
  }
  // The floor on den guards against no bins between 60 Hz and 8 kHz. A silent response is left
  // unscaled.
  const double P = num / std::max(den, 1e-300);
  if (P > 0.0) {
    const double s = std::sqrt(P);
    for (double& v : y) v /= s;
  }
  return std::vector<float>(y.begin(), y.end());
}

BodyValues BodyValues::from_values(std::span<const double> values) {
  BodyValues b;
  // Each field is looked up by parameter name.
  b.size = params::value_at(values, "body_size");
  b.ring = params::value_at(values, "body_ring");
  b.bright = params::value_at(values, "body_bright");
  b.radiate = params::value_at(values, "body_radiate");
  b.modes = params::value_at(values, "body_modes");
  b.air = params::value_at(values, "body_air");
  b.air_level = params::value_at(values, "body_air_level");
  b.top = params::value_at(values, "body_top");
  b.back = params::value_at(values, "body_back");
  b.back_hz = params::value_at(values, "body_back_hz");
  b.reflex = params::value_at(values, "body_reflex");
  return b;
}

std::vector<Mode> modes_at(std::span<const double> values, uint64_t seed, bool second_side) {
  return modes_of(BodyValues::from_values(values), seed, second_side);
}

std::vector<float> response_at(std::span<const double> values, double sample_rate, uint64_t seed,
                               bool second_side) {
  return response_of(BodyValues::from_values(values), sample_rate, seed, second_side);
}

}  // namespace fretverra_core::body
