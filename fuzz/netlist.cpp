// Fuzz target for the circuit netlist reader and the cutter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "amp/circuit/netlist.h"
#include "amp/circuit/split.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The getter answers any name with its length minus three, so short names give zero or negative
  // values and those cases are reached too.
  const tubeverra::ParamGetter get = [](std::string_view name) {
    return static_cast<double>(name.size()) - 3.0;
  };
  (void)tubeverra::circuit::Netlist::parse(text, get);
  (void)tubeverra::split::Parts::parse(text, get);
  // Text that scale_lines accepts at a factor of 2.5 is parsed again as parts, so the scaled
  // output goes through the same reader.
  if (auto scaled = tubeverra::split::Parts::scale_lines(text, 2.5); scaled.ok()) {
    (void)tubeverra::split::Parts::parse(*scaled, get);
  }
  (void)tubeverra::circuit::parse_value(text);
  return 0;
}
