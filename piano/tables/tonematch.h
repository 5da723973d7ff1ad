// Tone-match tables: a correction in dB of a note's partial balance at fixed ratios of partial
// to fundamental frequency, and of the note's level, per key and velocity layer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ivorykit::tonematch {

struct ToneMatch {
  std::vector<double> keys;                          // MIDI keys, increasing
  std::vector<double> velocities;                    // layers, increasing
  std::vector<double> ratios;                        // partial frequency / fundamental, above 0
  std::vector<std::vector<std::vector<double>>> db;  // [key][layer][ratio], dB
  std::vector<std::vector<double>> level;            // [key][layer], dB; or empty

  static verra::Result<ToneMatch> parse(std::string_view text);

  // The correction at each ratio for a key and velocity (bilinear, no extrapolation).
  std::vector<double> curve(std::uint8_t key, double velocity) const;
  // Writes the curve into `out` (ratios.size() values) without allocating.
  void curve_into(std::uint8_t key, double velocity, std::span<double> out) const;
  // The level correction at a key and velocity; 0 dB without level rows.
  double level_at(std::uint8_t key, double velocity) const;

  // A curve's value at a ratio, linear in the logarithm of the ratio.
  static double at(std::span<const double> ratios, std::span<const double> curve, double r);

  // The process-wide tables (absent when their text failed); each built on its first call.
  static const ToneMatch* c5();
  static const ToneMatch* even();

  static std::string_view stored_c5();
  static std::string_view stored_even();
};

}  // namespace ivorykit::tonematch
