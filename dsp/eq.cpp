/*
 * Builds the equaliser's biquad sections and runs stereo blocks through them in series. Eq::make
 * clamps the asked gains, then corrected_gains rebuilds all eight sections on each pass and moves
 * every band's gain towards the asked value by measuring the summed response at that band's probe.
 * Only sections whose corrected gain is not near zero are kept, each with its own zeroed left and
 * right state in `states`. process then runs the kept sections in order on each block, carrying
 * that state from block to block. Every centre, corner and probe frequency is capped at 0.45 of
 * the sample rate.
 */
#include "dsp/eq.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "base/result.h"

namespace fretverra_core::eq {

namespace {

// Shelf corners: the geometric middles of 63 and 125 Hz, and of 4 and 8 kHz.
constexpr double LOW_SHELF_HZ = 88.74119674649424;
constexpr double HIGH_SHELF_HZ = 5656.85424949238;
constexpr double PEAK_Q = 0.9;
constexpr int CORRECTION_PASSES = 12;
// Each pass moves a band by only 0.8 of its remaining error, since changing one band also moves
// the response its neighbours measure.
constexpr double CORRECTION_STEP = 0.8;

// Cap below Nyquist for every design and probe frequency: at 8000 Hz it is 3600 Hz, so the 4 kHz
// peak, the 5657 Hz high shelf and the 12 kHz probe all move down to 3600 Hz.
double highest_freq(double rate) { return 0.45 * rate; }

// The gain a band is asked for: clamped to -12..12 dB; NaN counts as 0 dB.
double asked_gain(double g) { return std::isnan(g) ? 0.0 : std::clamp(g, -12.0, 12.0); }

std::array<Section, BAND_COUNT> all_sections(const std::array<double, BAND_COUNT>& gains,
                                             double rate) {
  std::array<Section, BAND_COUNT> s;
  for (std::size_t k = 0; k < BAND_COUNT; ++k) s[k] = Section::make(k, gains[k], rate);
  return s;
}

// A template so that it serves both the std::array of corrected_gains and Eq's std::vector;
// magnitudes of sections in series multiply, so their dB values add.
template <typename Sections>
double total_response_db(const Sections& sections, double freq, double rate) {
  double sum = 0.0;
  for (const Section& s : sections) sum += s.response_db(freq, rate);
  return sum;
}

// One sample through one section, 64 bits inside.
float step(const Section& s, double& z1, double& z2, float x) {
  return static_cast<float>(s.step(x, z1, z2));
}

// A channel is skipped when its state and its block are all zeros (the output is zero anyway).
bool idle(double z1, double z2, std::span<const float> x) {
  return z1 == 0.0 && z2 == 0.0 &&
         std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
}

}  // namespace

// `a` is the square root of the linear gain (10^(gain/40)), e.g. +12 dB gives a ≈ 1.995.
Section low_shelf(double freq, double gain, double rate) {
  const double a = std::pow(10.0, gain / 40.0);
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const double cw = std::cos(w);
  // Shelf slope 1: 2·√A·α = √A·√2·sin w.
  const double k = std::sqrt(a) * std::numbers::sqrt2 * std::sin(w);
  Section s;
  const double a0 = (a + 1) + (a - 1) * cw + k;
  s.b0 = a * ((a + 1) - (a - 1) * cw + k) / a0;
  s.b1 = 2 * a * ((a - 1) - (a + 1) * cw) / a0;
  s.b2 = a * ((a + 1) - (a - 1) * cw - k) / a0;
  s.a1 = -2 * ((a - 1) + (a + 1) * cw) / a0;
  s.a2 = ((a + 1) + (a - 1) * cw - k) / a0;
  return s;
}

// Same as low_shelf with the sign of each (a-1)·cos w term flipped, which moves the boost to the
// top.
Section high_shelf(double freq, double gain, double rate) {
  const double a = std::pow(10.0, gain / 40.0);
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const double cw = std::cos(w);
  const double k = std::sqrt(a) * std::numbers::sqrt2 * std::sin(w);
  Section s;
  const double a0 = (a + 1) - (a - 1) * cw + k;
  s.b0 = a * ((a + 1) + (a - 1) * cw + k) / a0;
  s.b1 = -2 * a * ((a - 1) + (a + 1) * cw) / a0;
  s.b2 = a * ((a + 1) + (a - 1) * cw - k) / a0;
  s.a1 = 2 * ((a - 1) - (a + 1) * cw) / a0;
  s.a2 = ((a + 1) - (a - 1) * cw - k) / a0;
  return s;
}

Section peaking(double freq, double gain, double q, double rate) {
  const double a = std::pow(10.0, gain / 40.0);
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const double cw = std::cos(w);
  const double alpha = std::sin(w) / (2.0 * q);
  Section s;
  const double a0 = 1 + alpha / a;
  s.b0 = (1 + alpha * a) / a0;
  s.b1 = -2 * cw / a0;
  // Both equal -2·cos w / a0, so one value serves both.
  s.a1 = s.b1;
  s.b2 = (1 - alpha * a) / a0;
  s.a2 = (1 - alpha / a) / a0;
  return s;
}

// Band 0 is the low shelf at 88.7 Hz, the last band the high shelf at 5657 Hz, the rest peaking at
// Q 0.9 on their nominal frequency; each frequency is first capped by highest_freq.
Section Section::make(std::size_t band, double gain, double rate) {
  VERRA_ASSERT(band < BAND_COUNT);
  if (band == 0) return low_shelf(std::min(highest_freq(rate), LOW_SHELF_HZ), gain, rate);
  if (band == BAND_COUNT - 1)
    return high_shelf(std::min(highest_freq(rate), HIGH_SHELF_HZ), gain, rate);
  return peaking(std::min(BANDS[band].freq, highest_freq(rate)), gain, PEAK_Q, rate);
}

// Evaluates the transfer function at z⁻¹ = e^{-jw}; std::norm gives squared magnitudes, so
// 10·log10 of their ratio equals 20·log10|H|.
double Section::response_db(double freq, double rate) const {
  const double w = 2.0 * std::numbers::pi * freq / rate;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
  const double num = std::norm(b0 + b1 * z1 + b2 * z2);
  const double den = std::norm(1.0 + a1 * z1 + a2 * z2);
  return 10.0 * std::log10(num / den);
}

// Example: asked +6 dB at 500 Hz, but the neighbours lift the 500 Hz probe to +7.5 dB; the error
// -1.5 moves that band by -1.2 dB to +4.8 on this pass.
std::array<double, BAND_COUNT> Eq::corrected_gains(const EqGains& gains, double rate) {
  std::array<double, BAND_COUNT> asked;
  for (std::size_t k = 0; k < BAND_COUNT; ++k) asked[k] = asked_gain(gains.db[k]);
  std::array<double, BAND_COUNT> c = asked;
  for (int pass = 0; pass < CORRECTION_PASSES; ++pass) {
    // Sections are rebuilt only at the top of a pass, so every band in one pass is measured
    // against the gains that pass began with.
    const auto sections = all_sections(c, rate);
    for (std::size_t k = 0; k < BAND_COUNT; ++k) {
      const double probe = std::min(PROBES[k], highest_freq(rate));
      const double response = total_response_db(sections, probe, rate);
      // Corrected gains may go beyond the ±12 dB of the asked ones, up to ±24 dB.
      c[k] = std::clamp(c[k] + CORRECTION_STEP * (asked[k] - response), -24.0, 24.0);
    }
  }
  return c;
}

std::optional<Eq> Eq::make(const EqGains& gains, double rate) {
  // NaN and out-of-range gains are judged after asked_gain, so all-NaN settings also give no
  // equaliser.
  if (std::all_of(gains.db.begin(), gains.db.end(),
                  [](double g) { return std::fabs(asked_gain(g)) < 1e-6; }))
    return std::nullopt;
  const auto c = corrected_gains(gains, rate);
  Eq eq;
  for (std::size_t k = 0; k < BAND_COUNT; ++k) {
    // Bands corrected to within 1e-4 dB get no section, so the kept sections can be fewer than
    // eight and their index is not the band number.
    if (std::fabs(c[k]) > 1e-4) eq.sections.push_back(Section::make(k, c[k], rate));
  }
  // One zeroed state per kept section; states must stay the same length as sections for process.
  eq.states.assign(eq.sections.size(), {0.0, 0.0, 0.0, 0.0});
  return eq;
}

void Eq::process(std::span<float> left, std::span<float> right) {
  VERRA_ASSERT(right.size() >= left.size());
  // Samples of `right` past `left`'s length are left untouched.
  right = right.first(left.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    const Section& s = sections[i];
    // References, so the state written by step persists into the next block.
    auto& [l1, l2, r1, r2] = states[i];
    // Each section's input is the previous section's output, so silence is judged per section.
    const bool run_left = !idle(l1, l2, left);
    const bool run_right = !idle(r1, r2, right);
    if (run_left && run_right) {
      // Side by side, so that the two channels' filters overlap in the processor.
      for (std::size_t j = 0; j < left.size(); ++j) {
        left[j] = step(s, l1, l2, left[j]);
        right[j] = step(s, r1, r2, right[j]);
      }
    } else if (run_left) {
      for (float& v : left) v = step(s, l1, l2, v);
    } else if (run_right) {
      for (float& v : right) v = step(s, r1, r2, v);
    }
  }
}

// Only the kept sections contribute.
double Eq::response_db(double freq, double rate) const {
  return total_response_db(sections, freq, rate);
}

}  // namespace fretverra_core::eq
