/*
 * Builds the output equaliser from parameter values held in table order. The band gains are read
 * by name through value_of, and Eq::make then decides from them and the rate whether an equaliser
 * exists.
 */
#include "engine/eq_params.h"

namespace fretverra_core::eq {

namespace {

// The equaliser's band names are rows of the parameter table.
consteval bool bands_are_rows() {
  // row_index is consteval, so a band whose name is neither a row nor an alias of the table stops
  // the build here.
  for (const Band& b : BANDS) (void)params::row_index(b.name);
  return true;
}
static_assert(bands_are_rows());

}  // namespace

EqGains gains_from_params(std::span<const double> values) {
  return EqGains::from_getter(
      [&](std::string_view name) { return params::value_of(values, name); });
}

std::optional<Eq> from_params(std::span<const double> values, double rate) {
  return Eq::make(gains_from_params(values), rate);
}

std::optional<Eq> from_params(const params::Params& p, double rate) {
  return from_params(p.values, rate);
}

}  // namespace fretverra_core::eq
