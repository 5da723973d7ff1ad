// Reading one parameter value by name, for the blocks that take the parameter values in table
// order. A name missing from the table is a broken invariant: the program stops.
#pragma once

#include <span>
#include <string_view>

namespace fretverra_core {

double param_value(std::span<const double> values, std::string_view name);

}  // namespace fretverra_core
