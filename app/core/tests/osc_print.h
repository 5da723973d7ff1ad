// OSC arguments as a failing test prints them: texts quoted, numbers as they are.
#pragma once

#include <ostream>

#include "app/osc/codec.h"

namespace fretverra::osc {

inline void PrintTo(const Arg& a, std::ostream* os) {
  if (a.is_str()) {
    *os << '"' << a.s << '"';
  } else if (a.is_int()) {
    *os << a.i;
  } else if (a.is_float()) {
    *os << a.f << 'f';
  } else {
    *os << "other";
  }
}

}  // namespace fretverra::osc
