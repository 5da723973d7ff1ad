// Touch texts from the settings file or the plug-in's state: never a crash, and an accepted
// touch is valid and maps every velocity into 1..127.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/touch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto t = fretverra::touch::Touch::from_text(text);
  if (!t) return 0;
  if (!(t->amount >= 0 && t->amount <= 1) || t->softest < 1 || t->softest > 127 || t->loudest < 1 ||
      t->loudest > 127)
    std::abort();
  for (double p : t->points)
    if (!(p >= 0 && p <= 1)) std::abort();
  for (int v = 1; v <= 127; ++v) {
    std::uint8_t out = t->map_velocity(std::uint8_t(v));
    if (out < 1 || out > 127) std::abort();
  }
  if (!fretverra::touch::Touch::from_text(t->text())) std::abort();
  return 0;
}
