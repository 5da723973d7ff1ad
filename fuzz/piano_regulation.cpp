// Fuzz target for the regulation table reader, the evened strike table and random queries (no
// allocation, no NaN).
#include "piano/tables/regulate.h"
#include "piano_queries.h"

using ivorykit::regulate::Regulation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  piano_fuzz::Input in = piano_fuzz::split(data, size);
  auto t = Regulation::parse(in.text);
  if (!t.ok()) return 0;
  Regulation e = Regulation::evened(*t);
  piano_fuzz::NoAllocation none;
  for (int i = 0; i < 64; ++i) {
    auto key = std::uint8_t(in.rng.next_u64());
    double vel = piano_fuzz::value(in.rng, 0, 127);
    piano_fuzz::finite_or_inf(t->db_at(key, vel));
    piano_fuzz::finite_or_inf(e.db_at(key, vel));
  }
  return 0;
}
