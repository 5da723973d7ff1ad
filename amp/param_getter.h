// The amplifier asks its settings through a borrowed getter: a parameter name in, its current
// value out. It is asked only while an amplifier is being made, never while processing.
#pragma once

#include <functional>
#include <string_view>

namespace tubeverra {

using ParamGetter = std::function<double(std::string_view)>;

}  // namespace tubeverra
