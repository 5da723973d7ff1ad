// Preset files as the preset chooser counts their layers: never a crash, and a count only for
// a JSON object whose "layers" member is an array.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/live/preset_names.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto n = fretverra::live::layers_in_text(text);
  if (n && *n > size) std::abort();
  return 0;
}
