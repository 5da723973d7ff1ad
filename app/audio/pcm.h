// Float samples to the integers of a fixed-point audio file.
#pragma once

#include <cmath>
#include <cstdint>

namespace fretverra {

// `x` held to [-1, 1], times 2^(bits-1) - 1, to the nearest integer with halves away from
// zero; a NaN gives 0. Full scale is symmetric: -1 gives -(2^(bits-1) - 1), never the most
// negative integer.
inline std::int32_t pcm_int(float x, int bits) {
  if (std::isnan(x)) return 0;
  const double held = std::fmax(-1.0, std::fmin(1.0, static_cast<double>(x)));
  const double full = static_cast<double>((std::int64_t{1} << (bits - 1)) - 1);
  // As std::round, without its library call: held * full is exact (a float's 24 bits times an
  // integer under 2^23), so adding a half and cutting toward zero rounds it the same way.
  const double v = held * full;
  return static_cast<std::int32_t>(v < 0.0 ? v - 0.5 : v + 0.5);
}

}  // namespace fretverra
