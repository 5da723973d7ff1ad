// Fuzz target for the data tool's SoundFont reader: any bytes, and every sample the result names
// read back within the sample data.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "tools/piano_tables/sf2.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto f = piano_tables::sf2::read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!f.ok()) return 0;
  for (const auto& p : f->presets)
    for (const auto& z : p.zones) {
      VERRA_ASSERT(z.sample < f->samples.size());
      VERRA_ASSERT(f->frames(f->samples[z.sample]).size() <= f->data.size());
    }
  return 0;
}
