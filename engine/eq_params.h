// Building the output equaliser from the instrument's parameter set.
#pragma once

#include <optional>
#include <span>

#include "dsp/eq.h"
#include "engine/params.h"

namespace fretverra_core::eq {

// The eight eq_* gains of parameter values in table order, read as Params::get reads them.
EqGains gains_from_params(std::span<const double> values);

// The equaliser for parameter values at `rate`; none when all eight gains are (near) 0 dB.
std::optional<Eq> from_params(std::span<const double> values, double rate);
std::optional<Eq> from_params(const params::Params& p, double rate);

}  // namespace fretverra_core::eq
