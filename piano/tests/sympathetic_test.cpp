// The sympathetic strings: drives, rings, the strike's excitation and wash on small tables, the
// string table of a Final engine, and the strings' answer heard through a playing engine.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "piano/stream/synth/sympathetic.h"
#include "piano/tests/engine_play.h"

namespace ivorykit::stream::synth {
namespace {

using namespace sympathetic;
constexpr double PI = std::numbers::pi;

StringTable table_of(std::vector<StringEntry> es) {
  std::stable_sort(es.begin(), es.end(),
                   [](const StringEntry& a, const StringEntry& b) { return a.frequency < b.frequency; });
  return StringTable{std::move(es)};
}

KeyWeights all(double w) {
  KeyWeights k;
  k.fill(w);
  return k;
}

TEST(Drives, GroupWithinThreeCentsAndKeepTheLoudestOfEachDecay) {
  const double f = 1000.0, two_cents = 1000.0 * std::exp2(2.0 / 1200.0);
  std::vector<DrivePartial> work;
  std::vector<Drive> out;
  struct Case {
    std::vector<DrivePartial> in;
    std::size_t drives;
    double amp0, phase0, amp1;
  };
  const std::vector<Case> cases{
      {{{f, 0.5, 2.0, 0.1}, {two_cents, 0.8, 2.0, 0.7}}, 1, 0.8, 0.7, 0.0},  // same decay
      {{{f, 0.5, 2.0, 0.1}, {two_cents, 0.8, 3.0, 0.7}}, 1, 0.8, 0.7, 0.5},  // two decays
      {{{f, 0.5, 30.0, 0.1}}, 0, 0, 0, 0},                                   // dies too fast
      {{{f, 0.0, 2.0, 0.1}}, 0, 0, 0, 0},                                    // silent
      {{{2.0 * f, 0.3, 1.0, 0.0}, {f, 0.5, 2.0, 0.1}}, 2, 0.5, 0.1, 0.0},    // sorted, apart
  };
  for (const Case& c : cases) {
    drives(c.in, work, out);
    ASSERT_EQ(out.size(), c.drives);
    if (out.empty()) continue;
    EXPECT_EQ(out[0].frequency, f);
    EXPECT_EQ(out[0].c[0].amp, c.amp0);
    EXPECT_EQ(out[0].c[0].phase, c.phase0);
    EXPECT_EQ(out[0].c[1].amp, c.amp1);
  }
}

// Past a few partials the sort merges runs: ties in frequency must still keep their order, so a
// list gives the drives it gives when handed over already in order.
TEST(Drives, ALongListGroupsAsTheSameListInOrder) {
  std::vector<DrivePartial> in;
  for (std::size_t i = 0; i < 200; ++i)
    in.push_back({100.0 * double(1 + (i * 37) % 23), 0.1 * double(1 + i % 3),
                  i % 2 == 0 ? 2.0 : 3.0, 0.01 * double(i)});
  std::vector<DrivePartial> sorted = in;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DrivePartial& a, const DrivePartial& b) {
    return a.frequency < b.frequency;
  });
  std::vector<DrivePartial> work;
  std::vector<Drive> got, want;
  drives(in, work, got);
  drives(sorted, work, want);
  ASSERT_EQ(got.size(), 23u);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].frequency, want[i].frequency);
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_EQ(got[i].c[c].amp, want[i].c[c].amp) << i;
      EXPECT_EQ(got[i].c[c].decay, want[i].c[c].decay) << i;
      EXPECT_EQ(got[i].c[c].phase, want[i].c[c].phase) << i;
    }
  }
}

// Drives in rising order share one walk over the table; in any order each finds the strings
// it finds alone.
TEST(Ring, ManyDrivesFindTheStringsEachFindsAlone) {
  std::vector<StringEntry> es;
  for (std::size_t k = 0; k < 60; ++k) {
    const double f = 100.0 + 7.0 * double(k);
    es.push_back({f, k, 1.0, 9.0});
    if (k % 3 == 0) es.push_back({f + 1.0, k + 1, 1.0, 9.0});  // a neighbour within reach
  }
  const StringTable table = table_of(es);
  std::vector<Drive> ds;
  for (std::size_t i = 0; i < 30; ++i)
    ds.push_back({100.0 + 14.0 * double(i) + 0.25 * double(i % 4), {{{1.0, 2.0, 0.0}, {}}}});
  for (bool rising : {true, false}) {
    if (!rising) std::reverse(ds.begin(), ds.end());
    std::vector<Ring> together, alone, one;
    table.ring(ds, 3, all(1.0), 1000.0, together);
    for (const Drive& d : ds) {
      table.ring({&d, 1}, 3, all(1.0), 1000.0, one);
      alone.insert(alone.end(), one.begin(), one.end());
    }
    ASSERT_GT(alone.size(), 30u);
    ASSERT_EQ(together.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
      EXPECT_EQ(together[i].entry, alone[i].entry) << i;
      EXPECT_EQ(together[i].amp0, alone[i].amp0) << i;
    }
  }
}

TEST(Ring, SharesADriveAmongTheStringsInReachButNeverTheOwnKey) {
  const double f = 440.0, fc = 1000.0;
  const double lp = 1.0 / std::sqrt(1.0 + std::pow(f / fc, 4.0));
  const Drive d{f, {{{0.9, 2.0, 0.3}, {0.2, 5.0, 0.1}}}};
  std::vector<Ring> rings;
  // One string on pitch: all of it.
  table_of({{f, 10, 1.0, 9.0}, {f, 5, 1.0, 9.0}, {f + 1.5, 11, 1.0, 9.0}, {f - 1.5, 12, 1.0, 9.0}})
      .ring({&d, 1}, 5, all(0.5), fc, rings);
  ASSERT_EQ(rings.size(), 1u);  // key 5 is the own key; 1.5 Hz away is out of reach
  EXPECT_EQ(rings[0].key, 10u);
  EXPECT_NEAR(rings[0].amp0, 0.9 * 0.5 * lp, 1e-12);
  EXPECT_NEAR(rings[0].amp1, 0.2 * 0.5 * lp, 1e-12);
  EXPECT_NEAR(rings[0].phase0, 0.3 - PI / 2.0, 1e-12);
  EXPECT_EQ(rings[0].damper, 9.0);
  // Three strings of other keys on pitch: √3/3 each; one above key 67 has no damper.
  table_of({{f, 10, 1.0, 9.0}, {f, 20, 1.0, 9.0}, {f, 70, 1.0, 9.0}}).ring({&d, 1}, 5, all(1.0), fc, rings);
  ASSERT_EQ(rings.size(), 3u);
  for (const Ring& r : rings) EXPECT_NEAR(r.amp0, 0.9 * std::sqrt(3.0) / 3.0 * lp, 1e-12);
  EXPECT_EQ(rings[2].damper, 0.0);
  // Two strings halfway out: t = 0.5 each, Σt = 1, Σt² = 0.5.
  table_of({{f + 0.75, 10, 1.0, 9.0}, {f + 0.75, 11, 1.0, 9.0}}).ring({&d, 1}, 5, all(1.0), fc, rings);
  ASSERT_EQ(rings.size(), 2u);
  EXPECT_NEAR(rings[0].amp0, 0.5 / std::sqrt(0.5) * 0.9 * lp, 1e-12);
  // Weight 0 excites nothing.
  table_of({{f, 10, 1.0, 9.0}}).ring({&d, 1}, 5, all(0.0), fc, rings);
  EXPECT_TRUE(rings.empty());
}

TEST(Ring, KeepsTheNinetySixLoudest) {
  std::vector<StringEntry> es;
  std::vector<Drive> ds;
  for (int i = 0; i < 150; ++i) {
    const double f = 100.0 + 10.0 * i;
    es.push_back({f, std::size_t(i % 80), 1.0, 9.0});
    ds.push_back({f, {{{0.001 * ((i * 37) % 150 + 1), 1.0, 0.0}, {}}}});
  }
  std::vector<Ring> rings;
  table_of(es).ring(ds, 99, all(1.0), 1e9, rings);
  ASSERT_EQ(rings.size(), 96u);
  for (std::size_t i = 1; i < rings.size(); ++i) EXPECT_GE(rings[i - 1].amp0, rings[i].amp0);
  // The ones left out are all quieter than the quietest kept.
  std::vector<double> amps;
  amps.reserve(ds.size());
  for (const Drive& d : ds) amps.push_back(d.c[0].amp);
  std::sort(amps.rbegin(), amps.rend());
  EXPECT_NEAR(rings.back().amp0, amps[95], 1e-9);
}

TEST(Excite, StringsWithinFourCentsSwellOnTheirList) {
  const double f = 1000.0;
  const double r4 = 1.0023131618421728;
  const StringTable t = table_of({{f, 3, 2.0, 9.0},
                                  {f * std::exp2(2.0 / 1200.0), 40, 2.0, 9.0},
                                  {f * r4, 41, 2.0, 9.0},  // exactly 4 cents
                                  {f, 70, 1.5, 7.0},
                                  {f, 8, 2.0, 9.0}});
  std::vector<NotePair> pairs{{f * std::exp2(2.0 / 1200.0), 0.3}, {f, 0.5}};
  merge(pairs);
  ASSERT_EQ(pairs.size(), 1u);  // 2 cents apart: one pair with the larger amplitude
  EXPECT_EQ(pairs[0].frequency, f);
  EXPECT_EQ(pairs[0].amplitude, 0.5);
  std::vector<Swell> damped, free;
  t.excite(pairs, 8, 0.5, 0.25, damped, free);
  ASSERT_EQ(damped.size(), 2u);  // key 3 at pitch, key 40 at 2 cents; key 8 is struck
  EXPECT_NEAR(damped[0].partial.amplitude, 0.12 * 0.5 * 0.5, 1e-12);
  EXPECT_NEAR(damped[1].partial.amplitude, 0.12 * 0.5 * 0.5 * 0.5, 1e-9);
  ASSERT_EQ(free.size(), 1u);
  EXPECT_EQ(free[0].partial.sigma_damper, 0.0);
  EXPECT_NEAR(free[0].partial.amplitude, 0.12 * 0.25 * 0.5, 1e-12);
  double whole = 0.0;
  EXPECT_NEAR(free[0].partial.phase, 2.0 * PI * std::modf(0.6180339 * f, &whole), 1e-12);
}

TEST(Excite, ALongListKeepsItsEightyLoudestPairs) {
  std::vector<Swell> swells;
  for (std::size_t i = 0; i < 81; ++i) swells.push_back({{100.0 + i, i == 40 ? 0.0 : 1.0 + double(i % 7), 1, 0, 0}, i});
  std::vector<Swell> cut = swells;
  cut_swells(cut, 80);  // 162 partials: cut
  ASSERT_EQ(cut.size(), 80u);
  EXPECT_TRUE(std::none_of(cut.begin(), cut.end(), [](const Swell& s) { return s.seq == 40; }));
  swells.pop_back();
  std::vector<Swell> kept = swells;
  cut_swells(kept, 80);  // exactly 160 partials: left alone, in order
  ASSERT_EQ(kept.size(), 80u);
  EXPECT_EQ(kept[40].seq, 40u);
}

TEST(Wash, ReachesOnlyStringsUpTo3000HzWithRepeatablePhases) {
  const StringTable t = table_of({{2990.0, 10, 1.0, 9.0}, {3001.0, 11, 1.0, 9.0}, {2900.0, 75, 1.0, 9.0}});
  const std::vector<NotePair> pairs{{2995.0, 0.4}};
  auto wash = [&](std::uint64_t seed) {
    verra::SplitMix64 s(seed);
    std::vector<ResonancePartial> d, f;
    t.wash(pairs, 0, 0.1, 0.05, s, d, f);
    return std::make_pair(d, f);
  };
  const auto [d, f] = wash(9);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].frequency, 2990.0);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].sigma_damper, 0.0);
  EXPECT_NEAR(d[0].amplitude, 0.1 * (1.0 - 4.0 * std::abs(std::log2(2995.0 / 2990.0))) * 0.4, 1e-12);
  EXPECT_EQ(wash(9).first[0].phase, d[0].phase);
  EXPECT_NE(wash(10).first[0].phase, d[0].phase);
}

TEST(StringPlace, KeepsPowerTwoAndItsPlace) {
  for (double f : {60.0, 200.0, 1000.0}) {
    const Triple t = string_place(f, 4, 1.0, 0.35);
    EXPECT_NEAR(double(t.f) * t.f + double(t.g) * t.g + double(t.h) * t.h, 2.0, 1e-6);
    EXPECT_EQ(string_place(f, 4, 1.0, 0.35), t);
  }
  EXPECT_EQ(string_place(300.0, 4, 0.0, 0.35), Triple{});
}

// Engines of the string answer: Final, its room off so that the buffers are what is heard.
class Strings : public EngineRun {
 protected:
  SynthEngine final_engine(std::initializer_list<std::pair<const char*, double>> extra = {}) {
    params::Params p = with({{"reverb_amount", 0.0}});
    for (const auto& [name, v] : extra) EXPECT_TRUE(p.set(name, v).ok()) << name;
    return SynthEngine::new_with(p, RATE, QualityLevel::Final, 11, std::nullopt);
  }
  static void blocks(SynthEngine& e, int count) {
    std::vector<float> l(BLOCK), r(BLOCK);
    for (int i = 0; i < count; ++i) e.run(l, r, BLOCK, false);
  }
  static double resonance_power(const SynthEngine& e) {
    double s = 0.0;
    for (std::size_t i = 0; i < BLOCK; ++i)
      s += double(e.buffers.resonance_left[i]) * e.buffers.resonance_left[i];
    return s / double(BLOCK);
  }
};

TEST_F(Strings, TheTableHoldsEveryKeysPartialsUpTo8kHz) {
  SynthEngine e = final_engine();
  ASSERT_TRUE(e.bank.has_value());
  const auto& es = e.bank->strings->entries;
  ASSERT_FALSE(es.empty());
  std::array<int, 88> per_key{};
  for (std::size_t i = 0; i < es.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(es[i - 1].frequency, es[i].frequency);
    }
    EXPECT_LE(es[i].frequency, 8000.0);
    EXPECT_GT(es[i].sigma_free, 0.0);
    EXPECT_GE(es[i].sigma_damper, 7.675333);
    per_key[es[i].key] += 1;
  }
  for (int c : per_key) EXPECT_LE(c, 24);
  EXPECT_EQ(per_key[0], 24);   // the lowest key's 24 partials all lie under 8 kHz
  EXPECT_EQ(per_key[87], 1);   // 4186 Hz: its second partial is above
  EXPECT_EQ(e.bank->places->size(), es.size());
  // No bank below Final or with both amounts 0.
  EXPECT_FALSE(SynthEngine::new_with(params::Params{}, RATE, QualityLevel::Regular, 11, std::nullopt).bank);
  EXPECT_FALSE(final_engine({{"resonance", 0.0}, {"string_ring", 0.0}}).bank);
  EXPECT_TRUE(final_engine({{"resonance", 0.0}}).bank);
}

TEST_F(Strings, PedalUpOnlyTheUndampedStringsAnswerAStrike) {
  SynthEngine e = final_engine();
  e.event(0, EventKind::key_down(60, 100));
  blocks(e, 1);
  const auto& es = e.bank->strings->entries;
  ASSERT_GT(e.bank->size(), 0u);
  for (const Bank::Item& it : e.bank->items) {
    const double f = std::arg(it.osc.free) * RATE / (2.0 * PI);
    const bool undamped = std::any_of(es.begin(), es.end(), [&](const StringEntry& s) {
      return s.key >= 68 && std::abs(s.frequency - f) < 1e-6;
    });
    EXPECT_TRUE(undamped) << f;
    EXPECT_EQ(it.hold.kind, Hold::Free);
  }
}

TEST_F(Strings, PedalDownTheTableStringsNearTheNotesPartialsRing) {
  SynthEngine e = final_engine();
  e.event(0, EventKind::pedal(EventKind::Sustain, 127));
  e.event(1, EventKind::key_down(48, 100));
  blocks(e, 1);
  const auto& es = e.bank->strings->entries;
  const Voice& v = e.voices.at(0);
  std::size_t damped_rings = 0;
  for (const Bank::Item& it : e.bank->items) {
    const double f = std::arg(it.osc.free) * RATE / (2.0 * PI);
    // A table string of another key...
    const auto s = std::find_if(es.begin(), es.end(), [&](const StringEntry& x) {
      return std::abs(x.frequency - f) < 1e-6 && x.key != 48 - 21;
    });
    ASSERT_NE(s, es.end()) << f;
    // ...within 1.5 Hz of one of the note's partials.
    EXPECT_TRUE(std::any_of(v.partials.begin(), v.partials.end(), [&](const Osc& o) {
      return std::abs(std::arg(o.free) * RATE / (2.0 * PI) - f) < 1.5;
    })) << f;
    if (it.hold.kind == Hold::Key) {
      ++damped_rings;
      EXPECT_LT(it.hold.key, 68u);
      // Free while the pedal is down: it decays at its own rate (the drive's or the swell's).
      EXPECT_TRUE(same_bits(it.landing.step, it.osc.free));
    }
  }
  EXPECT_GT(damped_rings, 0u);
}

TEST_F(Strings, ThePedalUnderAHeldChordSwellsItsStringsAndTheDampersTakeThemBack) {
  SynthEngine e = final_engine({{"string_ring", 0.0}});
  for (std::uint8_t k : {48, 52, 55, 60}) e.event(0, EventKind::key_down(k, 100));
  blocks(e, 2);
  // Pedal up: only the strings of the other held keys answer.
  for (const Bank::Item& it : e.bank->items) {
    ASSERT_EQ(it.hold.kind, Hold::Key);
    EXPECT_NE(e.down[it.hold.key], 0u);
  }
  e.event(0, EventKind::pedal(EventKind::Sustain, 127));
  std::vector<double> level;
  for (int b = 0; b < 30; ++b) {
    blocks(e, 1);
    level.push_back(std::sqrt(resonance_power(e)));
  }
  ASSERT_GT(e.bank->size(), 0u);
  // A swell of time constant 0.12 s: the first block is quiet, the fifth (0.1 s) well up.
  const double peak = *std::max_element(level.begin(), level.end());
  EXPECT_LT(level[0], 0.3 * peak);
  EXPECT_GT(level[5], 0.4 * peak);
  EXPECT_GT(std::max_element(level.begin(), level.end()) - level.begin(), 5);
  // The pedal lifts: every resting string's damper lands by damper_base^strength.
  e.event(0, EventKind::pedal(EventKind::Sustain, 0));
  blocks(e, 1);
  std::size_t landed = 0;
  for (const Bank::Item& it : e.bank->items) {
    if (it.hold.kind != Hold::Key || e.down[it.hold.key] != 0) continue;
    ++landed;
    EXPECT_FLOAT_EQ(it.landing.target, std::pow(e.damper_base, e.bank->dampers[it.hold.key]));
    EXPECT_TRUE(same_bits(it.landing.step, it.osc.damped));
  }
  EXPECT_GT(landed, 0u);
  blocks(e, 20);
  EXPECT_LT(std::sqrt(resonance_power(e)), 0.05 * peak);
}

}  // namespace
}  // namespace ivorykit::stream::synth
