// The circuit library reads numbers with the program's one strict decimal reader.
#pragma once

#include "base/decimal.h"

namespace tubeverra {

using verra::equals_ascii_nocase;
using verra::parse_decimal;

}  // namespace tubeverra
