// Fuzz target for the ping table reader and random band lookups (no allocation, no NaN).
#include "piano/tables/ping.h"
#include "piano_queries.h"

#include <vector>

using ivorykit::ping::Ping;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  piano_fuzz::Input in = piano_fuzz::split(data, size);
  auto t = Ping::parse(in.text);
  if (!t.ok()) return 0;
  std::vector<ivorykit::ping::Band> out(t->bands.size());
  piano_fuzz::NoAllocation none;
  for (int i = 0; i < 64; ++i) {
    std::size_t n =
        t->bands_at(std::uint8_t(in.rng.next_u64()), piano_fuzz::value(in.rng, 0, 127), out);
    for (std::size_t b = 0; b < n; ++b) {
      piano_fuzz::finite_or_inf(out[b].power);
      piano_fuzz::finite_or_inf(out[b].time_s);
    }
  }
  return 0;
}
