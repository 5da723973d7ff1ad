// Curve texts and selection names as a user types them: never a crash, and a curve that is
// accepted always keeps the parameter set's rules.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/params.h"
#include "engine/selections.h"

using fretverra_core::params::Params;
using fretverra_core::params::PARAMS;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Params p;
  (void)p.set_curve("pluck_point", {0.1, 0, 0, 0, 0, 0, 0, 0});
  if (p.apply_curve(text).ok()) {
    for (std::size_t i = 0; i < p.curves.size(); ++i) {
      const auto& c = p.curves[i];
      if (i > 0 && p.curves[i - 1].index >= c.index) std::abort();
      bool any = false;
      for (double b : c.bars) {
        if (!std::isfinite(b) || std::fabs(b) > PARAMS[c.index].max - PARAMS[c.index].min + 1e-9)
          std::abort();
        any |= b != 0.0;
      }
      if (!any) std::abort();
    }
    for (int key = 0; key < 128; ++key) {
      Params k = p.at_key(std::uint8_t(key));
      for (std::size_t i = 0; i < k.values.size(); ++i)
        if (!(k.values[i] >= PARAMS[i].min && k.values[i] <= PARAMS[i].max)) std::abort();
    }
  }
  (void)fretverra_core::selections::space().find(text);
  (void)fretverra_core::selections::plain(text);
  return 0;
}
