// TUBEVERRA_CAB as outside input: any bytes in the variable, any name asked.
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "amp/cab/cab.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // First byte: length of the name asked; the rest is the variable's value.
  if (size == 0) return 0;
  const std::size_t name_len = data[0] % 8;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string name = rest.substr(0, std::min(name_len, rest.size()));
  const std::string value = rest.substr(name.size());
  if (value.find('\0') != std::string::npos) return 0;
  setenv("TUBEVERRA_CAB", value.c_str(), 1);
  const double v = tubeverra::cab::over_value(name, 1.5);
  const double w = tubeverra::cab::over_value_in(value, name, 1.5);
  // The variable reads as its text unless it is not text, when the default stands.
  const bool same = v == w || (v != v && w != w);
  if (!same && v != 1.5) abort();
  return 0;
}
