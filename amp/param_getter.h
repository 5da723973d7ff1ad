// The amplifier's parameter getter: a borrowed callable from a parameter name to its value.
#pragma once

#include <functional>
#include <string_view>

namespace tubeverra {

using ParamGetter = std::function<double(std::string_view)>;

}  // namespace tubeverra
