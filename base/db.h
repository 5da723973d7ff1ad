// Level and pitch conversions: decibels to gain and back, cents to a frequency ratio, and the
// exponent of a 60 dB decay. Each is written once here in the exact form the sound code has always
// used, so that replacing an open-coded conversion keeps every rendered bit.
#pragma once

#include <cmath>

namespace verra {

// Decibels per factor of ten in amplitude (20 log10), and cents per octave.
inline constexpr double DB_PER_DECADE = 20.0;
inline constexpr float DB_PER_DECADE_F32 = 20.0f;
inline constexpr double CENTS_PER_OCTAVE = 1200.0;

// The exponent of a 60 dB decay: e^-x = 10^-3 for x = ln 1000 = 6.907755... The string and body
// models use it cut to 6.907 (a decay rate of DECAY_60DB / seconds reaches -60 dB after those
// seconds); the generated room responses use 6.9078. Both cut values are kept as they are, since
// renders and their golden hashes depend on them.
inline constexpr double DECAY_60DB = 6.907;
inline constexpr double DECAY_60DB_ROOM = 6.9078;

// The amplitude factor of a level in dB: 10^(db/20).
inline double db_to_gain(double db) { return std::pow(10.0, db / DB_PER_DECADE); }

// The level in dB of an amplitude factor: 20 log10(gain); -inf for 0, NaN below 0.
inline double gain_to_db(double gain) { return DB_PER_DECADE * std::log10(gain); }

// The same two in single precision throughout, for code that keeps its levels in float.
inline float db_to_gain_f32(float db) { return std::pow(10.0f, db / DB_PER_DECADE_F32); }
inline float gain_to_db_f32(float gain) { return DB_PER_DECADE_F32 * std::log10(gain); }

// The frequency ratio of an interval in cents: 2^(cents/1200).
inline double cents_to_ratio(double cents) { return std::exp2(cents / CENTS_PER_OCTAVE); }

}  // namespace verra
