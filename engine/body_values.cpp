// The body blocks over the parameter values, read by name.
#include "engine/body.h"
#include "engine/param_lookup.h"

namespace fretverra_core::body {

// Copies eleven named parameters out of the flat value list into one BodyValues, so the mode and
// response builders below work from a single struct.
BodyValues BodyValues::from_values(std::span<const double> values) {
  BodyValues b;
  b.size = param_value(values, "body_size");
  b.ring = param_value(values, "body_ring");
  b.bright = param_value(values, "body_bright");
  b.radiate = param_value(values, "body_radiate");
  b.modes = param_value(values, "body_modes");
  b.air = param_value(values, "body_air");
  b.air_level = param_value(values, "body_air_level");
  b.top = param_value(values, "body_top");
  b.back = param_value(values, "body_back");
  b.back_hz = param_value(values, "body_back_hz");
  b.reflex = param_value(values, "body_reflex");
  return b;
}

// Rebuilds BodyValues from the values on every call, then passes the same seed and side to
// modes_of.
std::vector<Mode> modes_at(std::span<const double> values, uint64_t seed, bool second_side) {
  return modes_of(BodyValues::from_values(values), seed, second_side);
}

// Rebuilds BodyValues the same way and passes the rate, seed and side on to response_of.
std::vector<float> response_at(std::span<const double> values, double sample_rate, uint64_t seed,
                               bool second_side) {
  return response_of(BodyValues::from_values(values), sample_rate, seed, second_side);
}

}  // namespace fretverra_core::body
