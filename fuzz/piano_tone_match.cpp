// Fuzz target for the tone-match table reader and random queries (no allocation, no NaN).
#include "piano/tables/tonematch.h"
#include "piano_queries.h"

#include <vector>

using ivorykit::tonematch::ToneMatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  piano_fuzz::Input in = piano_fuzz::split(data, size);
  auto t = ToneMatch::parse(in.text);
  if (!t.ok()) return 0;
  // The curve is sized to the ratio count before the no-allocation guard starts, so curve_into can
  // fill it in place during the queries.
  std::vector<double> curve(t->ratios.size());
  piano_fuzz::NoAllocation none;
  for (int i = 0; i < 64; ++i) {
    auto key = std::uint8_t(in.rng.next_u64());
    double vel = piano_fuzz::value(in.rng, 0, 127);
    t->curve_into(key, vel, curve);
    // The freshly filled curve is read at a random point from 0..200 or at an edge such as NaN or
    // an infinity.
    piano_fuzz::finite_or_inf(ToneMatch::at(t->ratios, curve, piano_fuzz::value(in.rng, 0, 200)));
    piano_fuzz::finite_or_inf(t->level_at(key, vel));
  }
  return 0;
}
