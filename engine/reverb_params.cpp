#include "engine/reverb_params.h"

namespace fretverra_core::dsp {

std::optional<ReverbSpec> from_params(std::span<const double> values) {
  return ReverbSpec::from_getter(
      [&](std::string_view name) { return params::value_of(values, name); });
}

std::optional<ReverbSpec> from_params(const params::Params& p) { return from_params(p.values); }

}  // namespace fretverra_core::dsp
