// Reading the reverb settings from the instrument's parameter set.
#pragma once

#include <optional>
#include <span>

#include "dsp/reverb_spec.h"
#include "engine/params.h"

namespace fretverra_core::dsp {

// The six reverb_* values of parameter values in table order; none when reverb_amount is not
// above 0. The names are read as Params::get reads them.
std::optional<ReverbSpec> from_params(std::span<const double> values);
std::optional<ReverbSpec> from_params(const params::Params& p);

}  // namespace fretverra_core::dsp
