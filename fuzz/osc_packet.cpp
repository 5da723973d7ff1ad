// Feeds arbitrary datagrams to the OSC decoder and the address table. Every decoded message
// must encode to bytes that decode back to a message encoding to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/osc/ask.h"
#include "app/osc/codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fretverra::osc;
  std::vector<Message> out;
  element(std::span<const uint8_t>(data, size), std::nullopt, out, 0);
  for (const Message& m : out) {
    (void)ask(m);
    const auto bytes = encode(m.address, m.args);
    std::vector<Message> again;
    element(bytes, std::nullopt, again, 0);
    if (again.size() != 1 || encode(again[0].address, again[0].args) != bytes) __builtin_trap();
  }
  return 0;
}
