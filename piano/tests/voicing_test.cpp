// The voicing tables: reading, deriving and the queries of the note model.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "piano/tables/voicing.h"

namespace ivorykit::voicing {
namespace {

using Row = std::vector<std::optional<double>>;
const std::optional<double> NIL;

TEST(Voicing, ParseErrorsAndKeys) {
  auto note = [](const char* f) {
    return std::string("{\"freq\":[") + f + "],\"amp_db\":[[0]],\"decay\":[[null]]}";
  };
  auto table = [&](const std::string& notes, const char* vel = "[35,61,91,124]") {
    return std::string("{\"velocities\":") + vel + ",\"notes\":{" + notes + "}}";
  };
  auto letters = Voicing::parse_with(table("\"A0\":" + note("1") + ",\"C4\":" + note("2")));
  ASSERT_FALSE(letters.ok());
  EXPECT_EQ(letters.error(), "empty voicing table");
  auto no_layers = Voicing::parse_with(table("\"60\":" + note("1"), "[]"));
  ASSERT_FALSE(no_layers.ok());
  EXPECT_EQ(no_layers.error(), "empty voicing table");

  auto keys = Voicing::parse_with(table("\"60\":" + note("3") + ",\"+60\":" + note("1") +
                                        ",\"060\":" + note("2") + ",\"256\":" + note("4") +
                                        ",\"-5\":" + note("5") + ",\"21\":" + note("6")));
  ASSERT_TRUE(keys.ok()) << keys.error();
  ASSERT_EQ(keys->notes.size(), 4u);
  EXPECT_EQ(keys->notes[0].first, 21);
  // Equal key numbers in the byte order of their key texts: "+60", "060", "60".
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(keys->notes[i].first, 60);
    EXPECT_EQ(keys->notes[i].second.freq[0], double(i));
  }

  auto top = Voicing::parse_with(table("\"60\":" + note("1")),
                                 table("\"60\":" + note("2"), "[35,61,91,125]"));
  ASSERT_FALSE(top.ok());
  EXPECT_EQ(top.error(), "the two voicing tables have different velocity layers");
  auto merged = Voicing::parse_with(table("\"60\":" + note("1") + ",\"81\":" + note("3")),
                                    table("\"60\":" + note("2") + ",\"84\":" + note("4")));
  ASSERT_TRUE(merged.ok());
  ASSERT_EQ(merged->notes.size(), 3u);
  EXPECT_EQ(merged->notes[0].second.freq[0], 2.0);  // the top text's entry replaces the base's
  EXPECT_EQ(merged->notes[2].first, 84);
}

TEST(Voicing, AmpAcrossLayers) {
  const std::vector<double> vel{35, 61};
  struct Case {
    std::vector<Row> rows;
    double velocity;
    std::size_t n;
    std::optional<double> want;
  };
  const Case cases[] = {
      {{{NIL}, {-20.0}}, 35, 1, -50.0},     // on a null layer, the next measured: 30 dB below
      {{{-10.0}, {NIL}}, 48, 1, -25.0},     // half way above a measured layer
      {{{-10.0}, {-20.0}}, 48, 1, -15.0},   // both measured: linear
      {{{-10.0}, {-20.0}}, 200, 1, -20.0},  // above the last layer
      {{{-10.0}, {-20.0}}, 1, 1, -10.0},    // below the first
      {{{NIL}, {NIL}}, 48, 1, NIL},
      {{{-10.0}}, 48, 1, -25.0},         // a missing row counts as not measured
      {{{-10.0}, {-20.0}}, 48, 2, NIL},  // beyond the row
      {{{-10.0}, {-20.0}}, 48, 0, NIL},  // partial numbers start at 1
  };
  for (const Case& c : cases) {
    std::optional<double> got = Voicing::amp(c.rows, vel, c.velocity, c.n);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.velocity;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.velocity;
    }
  }
}

NoteData entry(std::vector<double> freq, std::vector<Row> amp,
               std::vector<std::vector<std::optional<Decay>>> decay) {
  NoteData n;
  n.freq = std::move(freq);
  n.amp_db = std::move(amp);
  n.decay = std::move(decay);
  n.gather();
  return n;
}

TEST(Voicing, DecayLayerAndAt) {
  const Decay d1{0.2, 4.0, -20.0}, d3{0.8, 2.0, -30.0}, bad{0.0, 3.0, -10.0};
  NoteData n = entry({100, 200, 400, -5}, {{0, 0, 0, 0}},
                     {{d1, bad, d3, Decay{1, 1, 1}}});  // bad: σ 0; the last: frequency -5
  struct Case {
    double freq;
    Decay want;
  };
  const Case cases[] = {{50, d1},
                        {100, d1},
                        {400, d3},
                        {1000, d3},
                        {200, Decay{0.4, std::sqrt(8.0), -25.0}},  // half way in log frequency
                        {std::nan(""), d1}};
  for (const Case& c : cases) {
    std::optional<Decay> got = Voicing::decay_layer(n, 0, c.freq);
    ASSERT_TRUE(got.has_value()) << c.freq;
    EXPECT_NEAR(got->sigma_after, c.want.sigma_after, 1e-12) << c.freq;
    EXPECT_NEAR(got->prompt_ratio, c.want.prompt_ratio, 1e-12) << c.freq;
    EXPECT_NEAR(got->after_db, c.want.after_db, 1e-12) << c.freq;
  }
  EXPECT_FALSE(Voicing::decay_layer(n, 1, 100).has_value());

  // Across layers: geometric in σ and ratio, linear in dB; one layer alone when only it has one.
  NoteData two = entry({100}, {{0}, {0}}, {{Decay{0.1, 2, -10}}, {Decay{0.4, 8, -20}}});
  const std::vector<double> vel{35, 61};
  std::optional<Decay> mid = Voicing::decay_at(two, vel, 48, 100);
  EXPECT_NEAR(mid->sigma_after, 0.2, 1e-12);
  EXPECT_NEAR(mid->prompt_ratio, 4.0, 1e-12);
  EXPECT_NEAR(mid->after_db, -15.0, 1e-12);
  NoteData one = entry({100}, {{0}, {0}}, {{std::nullopt}, {Decay{0.4, 8, -20}}});
  EXPECT_EQ(*Voicing::decay_at(one, vel, 40, 100), (Decay{0.4, 8, -20}));
}

TEST(Voicing, PartialAcrossKeys) {
  const Voicing* base = Voicing::c5();
  ASSERT_NE(base, nullptr);
  const NoteData& k21 = base->notes.front().second;
  // Key 22 lies a third of the way from 21 to 24: level, rates and after_db move by a third.
  auto thirds = Voicing::parse_with(R"({"velocities":[35,61],"notes":{
      "21":{"freq":[27.5],"amp_db":[[0],[-3]],
            "decay":[[null],[{"sigma_after":0.5,"prompt_ratio":8,"after_db":-20}]]},
      "24":{"freq":[32.7],"amp_db":[[0],[-6]],
            "decay":[[null],[{"sigma_after":4,"prompt_ratio":1,"after_db":-11}]]}}})");
  ASSERT_TRUE(thirds.ok());
  auto m22 = thirds->partial(22, 61, 1, 30.0);
  ASSERT_TRUE(m22.has_value());
  EXPECT_NEAR(m22->amp_db, -4.0, 1e-12);
  EXPECT_NEAR(m22->sigma_after, 1.0, 1e-12);
  EXPECT_NEAR(m22->prompt_ratio, 4.0, 1e-12);
  EXPECT_NEAR(m22->after_db, -17.0, 1e-12);
  // The decay between two neighbouring entries that both have one at a layer: the rates
  // geometric and after_db linear in the key's fraction.
  bool seen = false;
  for (std::size_t i = 0; i + 1 < base->notes.size() && !seen; ++i)
    for (double vel : base->velocities) {
      const auto& [klo, lo] = base->notes[i];
      const auto& [khi, hi] = base->notes[i + 1];
      const double f = 2.0 * 440.0 * std::exp2((klo - 69) / 12.0);
      auto dlo = Voicing::decay_at(lo, base->velocities, vel, f);
      auto dhi = Voicing::decay_at(hi, base->velocities, vel, f);
      if (!dlo || !dhi || khi - klo < 2) continue;
      auto m = base->partial(std::uint8_t(klo + 1), vel, 2, f);
      ASSERT_TRUE(m.has_value());
      const double g = 1.0 / double(khi - klo);
      auto alo = Voicing::amp(lo.amp_db, base->velocities, vel, 2);
      auto ahi = Voicing::amp(hi.amp_db, base->velocities, vel, 2);
      EXPECT_NEAR(m->amp_db, alo && ahi ? *alo + g * (*ahi - *alo) : alo ? *alo : *ahi, 1e-12);
      EXPECT_NEAR(m->sigma_after, std::pow(dlo->sigma_after, 1 - g) * std::pow(dhi->sigma_after, g),
                  1e-12);
      EXPECT_NEAR(m->prompt_ratio,
                  std::pow(dlo->prompt_ratio, 1 - g) * std::pow(dhi->prompt_ratio, g), 1e-12);
      EXPECT_NEAR(m->after_db, dlo->after_db + g * (dhi->after_db - dlo->after_db), 1e-12);
      seen = true;
      break;
    }
  EXPECT_TRUE(seen) << "no neighbouring keys with decays at one layer";

  // Outside the keys: the end entries unchanged.
  auto top = base->partial(110, 124, 3, 10686.95);
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->amp_db, -42.97);
  EXPECT_EQ(top->sigma_after, 8.8384);
  EXPECT_EQ(top->prompt_ratio, 1.0);
  // Below the first key: key 21's entry alone (nothing where it has no decay).
  for (double vel : {20.0, 35.0, 48.0, 61.0, 100.0, 127.0}) {
    auto a = Voicing::amp(k21.amp_db, base->velocities, vel, 1);
    auto d = Voicing::decay_at(k21, base->velocities, vel, 30.0);
    auto low = base->partial(10, vel, 1, 30.0);
    ASSERT_EQ(low.has_value(), a && d) << vel;
    if (!low) continue;
    EXPECT_EQ(low->amp_db, *a);
    EXPECT_EQ(low->sigma_after, d->sigma_after);
    EXPECT_EQ(low->after_db, d->after_db);
  }

  // A level on both sides but no decay on either: nothing.
  auto v = Voicing::parse_with(R"({"velocities":[50],"notes":{
      "60":{"freq":[100],"amp_db":[[-1]],"decay":[[null]]},
      "64":{"freq":[120],"amp_db":[[-2]],"decay":[]}}})");
  ASSERT_TRUE(v.ok());
  EXPECT_FALSE(v->partial(62, 50, 1, 110).has_value());
  // No level anywhere: nothing, even with a decay.
  EXPECT_FALSE(base->partial(105, 35, 3, 10686.95).has_value());
}

TEST(Voicing, CleanedAndEvened) {
  auto v = Voicing::parse_with(R"({"velocities":[50],"notes":{
      "78":{"freq":[100,200],"amp_db":[[-300,-300.01]],
            "decay":[[{"sigma_after":1,"prompt_ratio":2,"after_db":-10},
                      {"sigma_after":1,"prompt_ratio":2,"after_db":-10}]]},
      "81":{"freq":[100,200],"amp_db":[[0,0]],
            "decay":[[{"sigma_after":4,"prompt_ratio":1,"after_db":-2},
                      {"sigma_after":0,"prompt_ratio":2,"after_db":5}]]},
      "84":{"freq":[100],"amp_db":[[0]],
            "decay":[[{"sigma_after":16,"prompt_ratio":0.25,"after_db":6}]]}}})");
  ASSERT_TRUE(v.ok()) << v.error();
  Voicing c = Voicing::cleaned(*v);
  EXPECT_EQ(c.notes[0].second.amp_db[0][0], -300.0);
  EXPECT_TRUE(c.notes[0].second.decay[0][0].has_value());
  EXPECT_FALSE(c.notes[0].second.amp_db[0][1].has_value());
  EXPECT_FALSE(c.notes[0].second.decay[0][1].has_value());
  EXPECT_EQ(c.notes[0].second.points[0].size(), 1u);

  Voicing e = Voicing::evened(*v);
  EXPECT_EQ(e.notes[0].second.decay, v->notes[0].second.decay);  // key 78 unchanged
  // Key 81: itself 1/2, key 78 and key 84 1/4 each.
  const Decay& d81 = *e.notes[1].second.decay[0][0];
  double A = 0.5 * std::log(4.0) + 0.25 * std::log(1.0) + 0.25 * std::log(16.0);
  double P = 0.5 * std::log(4.0) + 0.25 * std::log(2.0) + 0.25 * std::log(4.0);
  EXPECT_NEAR(d81.sigma_after, std::exp(A), 1e-12);
  EXPECT_NEAR(d81.prompt_ratio, std::max(1.0, std::exp(P - A)), 1e-12);
  EXPECT_NEAR(d81.after_db, std::min(0.0, 0.5 * -2 + 0.25 * -10 + 0.25 * 6), 1e-12);
  // A decay with σ 0 stays as it was; key 84 (the last) takes 1/2 and key 81's 1/4 (W = 3/4).
  EXPECT_EQ(*e.notes[1].second.decay[0][1], (Decay{0, 2, 5}));
  const Decay& d84 = *e.notes[2].second.decay[0][0];
  EXPECT_NEAR(d84.sigma_after, std::exp((0.5 * std::log(16.0) + 0.25 * std::log(4.0)) / 0.75),
              1e-12);
  EXPECT_GE(d84.prompt_ratio, 1.0);
  EXPECT_LE(d84.after_db, 0.0);

  // On the stored table: keys up to 80 unchanged, no ratio below 1 or level above 0 where smoothed.
  const Voicing* base = Voicing::c5();
  const Voicing* ev = Voicing::c5_evened();
  ASSERT_TRUE(base && ev);
  for (std::size_t p = 0; p < base->notes.size(); ++p) {
    const NoteData& a = base->notes[p].second;
    const NoteData& b = ev->notes[p].second;
    if (base->notes[p].first <= 80) {
      EXPECT_EQ(a.decay, b.decay);
      continue;
    }
    for (const auto& row : b.decay)
      for (const auto& d : row)
        if (d && d->sigma_after > 0 && d->prompt_ratio > 0) {
          EXPECT_GE(d->prompt_ratio, 1.0);
          EXPECT_LE(d->after_db, 0.0);
        }
  }
}

}  // namespace
}  // namespace ivorykit::voicing
