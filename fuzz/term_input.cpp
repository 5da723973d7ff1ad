// The terminal key decoder over arbitrary bytes, fed in two pieces and flushed.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/cli/term_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fretverra::term::Decoder d;
  std::vector<fretverra::term::Event> out;
  const size_t half = size == 0 ? 0 : data[0] % (size + 1);
  d.feed({data, half}, out);
  d.feed({data + half, size - half}, out);
  d.flush(out);
  if (d.holding()) __builtin_trap();
  return 0;
}
