#include "engine/reverb_params.h"

#include "dsp/reverb_types.h"

namespace fretverra_core::dsp {

namespace {

// The reverb's parameter names are rows of the parameter table.
consteval bool reverb_names_are_rows() {
  for (std::string_view name : REVERB_PARAMS) (void)params::row_index(name);
  return true;
}
static_assert(reverb_names_are_rows());

}  // namespace

std::optional<ReverbSpec> from_params(std::span<const double> values) {
  return ReverbSpec::from_getter(
      [&](std::string_view name) { return params::value_of(values, name); });
}

std::optional<ReverbSpec> from_params(const params::Params& p) { return from_params(p.values); }

}  // namespace fretverra_core::dsp
