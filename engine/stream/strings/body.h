// The instrument body as resonance modes (frequency, signed amplitude, ring time), and its
// impulse response at a sample rate. A second list for the other side of a two-sided body differs
// only in the signs of some modes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace fretverra_core::body {

struct Mode {
  double freq = 0.0;  // Hz
  double amp = 0.0;   // signed
  double ring = 0.0;  // 60 dB ring time, s
};

// The body parameters the modes and the response read.
struct BodyValues {
  double size = 1.0, ring = 0.0, bright = 0.0, radiate = 0.0, modes = 0.0;
  double air = 0.0, air_level = 0.0, top = 0.0, back = 0.0, back_hz = 0.0, reflex = 0.0;

  // Reads the body parameters by name from the parameter values.
  static BodyValues from_values(std::span<const double> values);
};

std::vector<Mode> modes_at(std::span<const double> values, uint64_t seed, bool second_side);
std::vector<float> response_at(std::span<const double> values, double sample_rate, uint64_t seed,
                               bool second_side);

// The same over body values already read.
std::vector<Mode> modes_of(const BodyValues& b, uint64_t seed, bool second_side);
std::vector<float> response_of(const BodyValues& b, double sample_rate, uint64_t seed,
                               bool second_side);

}  // namespace fretverra_core::body
