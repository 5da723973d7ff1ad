// Fuzz target for the ring and ring tone table readers and random queries (no allocation, no
// NaN). The text is read as both tables.
#include "piano/tables/ring.h"
#include "piano_queries.h"

using ivorykit::ring::RingTable;
using ivorykit::ring::RingTone;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  piano_fuzz::Input in = piano_fuzz::split(data, size);
  auto t = RingTable::parse(in.text);
  auto tone = RingTone::parse(in.text);
  piano_fuzz::NoAllocation none;
  for (int i = 0; i < 64; ++i) {
    auto key = std::uint8_t(in.rng.next_u64());
    double vel = piano_fuzz::value(in.rng, 0, 127);
    std::size_t partial = in.rng.next_u64() % 16;
    if (t.ok()) {
      if (auto a = t->after_at(key, vel)) piano_fuzz::finite_or_inf(*a);
      if (auto l = t->late_at(key, vel, partial)) piano_fuzz::finite_or_inf(*l);
    }
    if (tone.ok()) piano_fuzz::finite_or_inf(tone->offset(key, partial));
  }
  return 0;
}
