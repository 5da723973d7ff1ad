// Writing netlist lines whose value is a number: plain decimal with the fewest digits that read
// back to the same value, never an exponent or an SI suffix (100000, 0.000000001, 0.035, 2).
#pragma once

#include <string>
#include <string_view>

#include "base/numfmt.h"

namespace tubeverra {

inline void value_line(std::string& out, std::string_view head, double value,
                       std::string_view tail = {}) {
  out += head;
  out += verra::fmt_msg(value);
  out += tail;
  out += '\n';
}

}  // namespace tubeverra
