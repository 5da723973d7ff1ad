// Fuzz target for the body cache's file check: any bytes give either none or exactly n finite
// samples within the modes' amplitude sum.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "piano/dsp/modal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks n (in samples) near the input's own length, so both right and wrong
  // lengths are tried; the second the modes' total amplitude.
  const std::size_t body = size - 2;
  const std::size_t n = body / 8 + std::size_t(data[0] % 3) - 1 + (body / 8 == 0 ? 1 : 0);
  const std::vector<ivorykit::model::Partial> modes{
      {100.0, double(data[1]) / 16.0, 1.0, 0.0, 0.0}, {300.0, 0.5, 2.0, 0.0, 1.0}};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), body);
  const auto x = ivorykit::dsp::ir_from_cache(bytes, modes, n);
  if (!x) return 0;
  if (x->size() != n || n * 8 != body) std::abort();
  const double bound = (double(data[1]) / 16.0 + 0.5) * (1.0 + 1e-9);
  for (double v : *x)
    if (!std::isfinite(v) || std::fabs(v) > bound) std::abort();
  return 0;
}
