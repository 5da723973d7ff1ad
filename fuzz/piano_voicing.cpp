// Fuzz target for the voicing table reader: the text as a base table (and, split at its first
// byte 0x01, a base and a top table), its derived tables, and random queries on each, which must
// neither allocate nor give NaN.
#include "piano/tables/voicing.h"
#include "piano_queries.h"

using ivorykit::voicing::Voicing;

static void query(const Voicing& v, verra::SplitMix64& r) {
  piano_fuzz::NoAllocation none;
  for (int i = 0; i < 64; ++i) {
    auto key = std::uint8_t(r.next_u64());
    double vel = piano_fuzz::value(r, 0, 127), freq = piano_fuzz::value(r, 0, 12000);
    std::size_t n = r.next_u64() % 400;
    if (auto m = v.partial(key, vel, n, freq)) {
      piano_fuzz::finite_or_inf(m->amp_db);
      piano_fuzz::finite_or_inf(m->sigma_after);
      piano_fuzz::finite_or_inf(m->prompt_ratio);
      piano_fuzz::finite_or_inf(m->after_db);
    }
    const auto& note = v.notes[r.next_u64() % v.notes.size()].second;
    if (auto d = Voicing::decay_at(note, v.velocities, vel, freq)) {
      piano_fuzz::finite_or_inf(d->sigma_after + d->prompt_ratio);
      piano_fuzz::finite_or_inf(d->after_db);
    }
    if (auto a = Voicing::amp(note.amp_db, v.velocities, vel, n)) piano_fuzz::finite_or_inf(*a);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  piano_fuzz::Input in = piano_fuzz::split(data, size);
  std::size_t cut = in.text.find('\x01');
  auto v = cut == std::string_view::npos
               ? Voicing::parse_with(in.text)
               : Voicing::parse_with(in.text.substr(0, cut), in.text.substr(cut + 1));
  if (!v.ok()) return 0;
  VERRA_ASSERT(!v->notes.empty() && !v->velocities.empty());
  query(*v, in.rng);
  query(Voicing::cleaned(*v), in.rng);
  query(Voicing::evened(*v), in.rng);
  query(Voicing::evened(Voicing::cleaned(*v)), in.rng);
  return 0;
}
