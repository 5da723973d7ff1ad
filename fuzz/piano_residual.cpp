// Fuzz target for the attack residual and body thump table readers and random lookups (no
// allocation, no NaN). The text is read as both tables.
#include "piano/tables/residual.h"
#include "piano_queries.h"

using ivorykit::residual::Residual;
using ivorykit::residual::ThumpTable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  piano_fuzz::Input in = piano_fuzz::split(data, size);
  auto r = Residual::parse(in.text);
  auto t = ThumpTable::parse(in.text);
  piano_fuzz::NoAllocation none;
  for (int i = 0; i < 64; ++i) {
    auto key = std::uint8_t(in.rng.next_u64());
    double vel = piano_fuzz::value(in.rng, 0, 127);
    if (r) {
      VERRA_ASSERT(r->band_edges_hz.size() == 25);
      for (const auto& e : r->envelopes(key, vel))
        if (e) piano_fuzz::finite_or_inf((*e)[0] + (*e)[1] + (*e)[2] + (*e)[3]);
    }
    if (t)
      if (auto l = t->level(key, vel)) piano_fuzz::finite_or_inf(*l);
  }
  return 0;
}
