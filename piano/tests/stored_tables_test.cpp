// The stored table texts: their shapes, the cells quoted for them, partials on their string's
// law, and queries that neither allocate nor give NaN.
#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "piano/tables/ping.h"
#include "piano/tables/regulate.h"
#include "piano/tables/residual.h"
#include "piano/tables/ring.h"
#include "piano/tables/tonematch.h"
#include "piano/tables/voicing.h"
#include "testing/alloc_hook.h"

namespace ivorykit {
namespace {

using voicing::Decay;
using voicing::Voicing;

// The four velocity layers shared by the piano tables below.
const std::vector<double> LAYERS{35, 61, 91, 124};
// The 27 measured keys of the base voicing, also the key list of the tone-match table.
const std::vector<int> BASE_KEYS{21, 24, 27, 33, 36, 39, 42, 45, 51, 54, 57, 60,  63, 66,
                                 69, 72, 75, 78, 81, 84, 87, 90, 93, 96, 99, 102, 105};

// Integers from `from` to `to` inclusive in steps of `step`, leaving out any in `without`:
// range(81, 105, 3) gives the nine keys 81, 84, ..., 105.
std::vector<int> range(int from, int to, int step = 1, const std::set<int>& without = {}) {
  std::vector<int> out;
  for (int k = from; k <= to; k += step)
    if (!without.count(k)) out.push_back(k);
  return out;
}

std::vector<int> keys_of(const Voicing& v) {
  std::vector<int> out;
  for (auto& n : v.notes) out.push_back(n.first);
  return out;
}

// For each stored text the test checks its velocity layers and its key list in order, the fewest
// and most partials on any key, and that frequencies are sorted. It also checks one amp and one
// decay row per layer, and that each present decay has sigma_after > 0, prompt_ratio ≥ 1 and
// after_db ≤ 0.
TEST(StoredTables, VoicingShapes) {
  struct Case {
    const char* name;
    Voicing v;
    std::vector<double> layers;
    std::vector<int> keys;
    std::size_t least, most;
  };
  auto read = [](std::string_view t) { return *Voicing::parse_with(t); };
  const Case cases[] = {
      {"base", read(Voicing::stored_base()), LAYERS, BASE_KEYS, 3, 122},
      {"top", read(Voicing::stored_top()), LAYERS, range(81, 105, 3), 3, 10},
      {"every key", read(Voicing::stored_every_key()), LAYERS, range(21, 80), 13, 343},
      {"electric", read(Voicing::stored_guitar("electric")), {100}, range(40, 86), 10, 180},
      {"steel", read(Voicing::stored_guitar("steel")), {100}, range(40, 84, 1, {68}), 8, 180},
      {"nylon",
       read(Voicing::stored_guitar("nylon")),
       {40, 60, 80, 100, 120},
       {40, 42, 44, 45, 47, 49, 50, 52, 54, 55, 57, 59, 61, 63,
        64, 66, 68, 69, 71, 73, 75, 76, 78, 79, 80, 81, 82},
       12,
       115},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.velocities, c.layers);
    EXPECT_EQ(keys_of(c.v), c.keys);
    // The start of 1000 lies above any partial count, so the first note sets `least`.
    std::size_t least = 1000, most = 0;
    for (auto& [key, n] : c.v.notes) {
      least = std::min(least, n.freq.size());
      most = std::max(most, n.freq.size());
      EXPECT_TRUE(std::is_sorted(n.freq.begin(), n.freq.end())) << int(key);
      EXPECT_EQ(n.amp_db.size(), c.layers.size());
      EXPECT_EQ(n.decay.size(), c.layers.size());
      for (auto& row : n.decay)
        for (auto& d : row)
          if (d) {
            EXPECT_GT(d->sigma_after, 0.0);
            EXPECT_GE(d->prompt_ratio, 1.0);
            EXPECT_LE(d->after_db, 0.0);
          }
    }
    EXPECT_EQ(least, c.least);
    EXPECT_EQ(most, c.most);
  }
}

// Linear search by key. On a miss it records a failure and returns the first note, so the test
// goes on running.
const voicing::NoteData& note(const Voicing& v, int key) {
  for (auto& n : v.notes)
    if (n.first == key) return n.second;
  ADD_FAILURE() << "no key " << key;
  return v.notes[0].second;
}

TEST(StoredTables, QuotedVoicingCells) {
  const Voicing* base = Voicing::c5();
  ASSERT_NE(base, nullptr);
  const auto& k105 = note(*base, 105);
  EXPECT_EQ(k105.freq, (std::vector<double>{3593.99, 7342.07, 10686.95}));
  // An empty cell marks a partial not measured at that layer.
  const std::optional<double> N;
  const std::vector<std::vector<std::optional<double>>> amp{
      {0.0, N, N}, {0.0, -50.47, N}, {-0.0, -34.47, N}, {0.0, -35.6, -42.97}};
  EXPECT_EQ(k105.amp_db, amp);
  EXPECT_EQ(k105.decay[0][0], (Decay{0.1874, 15.516, -46.19}));
  EXPECT_FALSE(k105.decay[0][1] || k105.decay[0][2]);
  EXPECT_EQ(k105.decay[3][0], (Decay{1.7148, 2.194, -23.69}));
  EXPECT_EQ(k105.decay[3][1], (Decay{2.2918, 3.646, -24.88}));
  EXPECT_EQ(k105.decay[3][2], (Decay{8.8384, 1.0, 0.0}));

  const auto& k60 = note(*base, 60);
  EXPECT_EQ(std::vector<double>(k60.freq.begin(), k60.freq.begin() + 4),
            (std::vector<double>{261.11, 522.31, 784.42, 1046.72}));
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(k60.amp_db[0][n], (std::vector<double>{-4.54, -1.08, -19.75, -23.91})[n]);
  EXPECT_EQ(k60.decay[0][0], (Decay{0.1226, 26.695, -26.76}));

  const auto& e40 = note(*Voicing::guitar("electric"), 40);
  EXPECT_EQ(e40.freq.size(), 180u);
  EXPECT_EQ(std::vector<double>(e40.freq.begin(), e40.freq.begin() + 4),
            (std::vector<double>{82.31, 164.89, 247.83, 330.87}));
  for (int n = 0; n < 4; ++n)
    EXPECT_EQ(e40.amp_db[0][n], (std::vector<double>{-10.56, -7.43, -5.87, -6.5})[n]);
  EXPECT_EQ(e40.decay[0][0], (Decay{0.01, 300.617, -15.13}));

  const auto& n40 = note(*Voicing::guitar("nylon"), 40);
  EXPECT_EQ(n40.freq.size(), 57u);
  EXPECT_EQ(std::vector<double>(n40.freq.begin(), n40.freq.begin() + 4),
            (std::vector<double>{82.4, 164.52, 247.56, 330.32}));
  const double levels[] = {-21.45, -16.82, -20.39, -19.55, -20.64};
  for (int l = 0; l < 5; ++l) EXPECT_EQ(n40.amp_db[l][0], levels[l]);
}

// Median distance in cents of a key's partials from n·f1·√(1 + B·n²) with f1 and B fitted.
double median_cents_off_law(const std::vector<double>& f) {
  // Least squares of (fn/n)² = f1² + f1²·B·n² over the partials.
  double sx = 0, sy = 0, sxx = 0, sxy = 0, m = double(f.size());
  for (std::size_t i = 0; i < f.size(); ++i) {
    double n = double(i + 1), x = n * n, y = (f[i] / n) * (f[i] / n);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  // Ordinary least-squares slope and intercept of y on x over m points.
  double slope = (m * sxy - sx * sy) / (m * sxx - sx * sx), icpt = (sy - slope * sx) / m;
  double f1 = std::sqrt(icpt), B = slope / icpt;
  std::vector<double> cents;
  for (std::size_t i = 0; i < f.size(); ++i) {
    double n = double(i + 1);
    cents.push_back(std::fabs(1200.0 * std::log2(f[i] / (n * f1 * std::sqrt(1 + B * n * n)))));
  }
  // Partial sort to the middle; with an even count this takes the upper of the two middle values.
  std::nth_element(cents.begin(), cents.begin() + cents.size() / 2, cents.end());
  return cents[cents.size() / 2];
}

// In every stored text, each key with at least three partials must keep its median deviation from
// the fitted law under 2 cents.
TEST(StoredTables, PartialsFollowTheirStringsLaw) {
  for (std::string_view text : {Voicing::stored_base(), Voicing::stored_top(),
                                Voicing::stored_every_key(), Voicing::stored_guitar("electric"),
                                Voicing::stored_guitar("steel"), Voicing::stored_guitar("nylon")}) {
    Voicing v = *Voicing::parse_with(text);
    for (auto& [key, n] : v.notes)
      // Key 105 of the base text is kept as it was first measured: its third partial lies below
      // three times its first, off any string's law.
      if (n.freq.size() >= 3 && !(text == Voicing::stored_base() && key == 105)) {
        EXPECT_LT(median_cents_off_law(n.freq), 2.0) << int(key);
      }
  }
}

TEST(StoredTables, QuotedRowsOfTheOtherTables) {
  const auto* tm = tonematch::ToneMatch::c5();
  ASSERT_NE(tm, nullptr);
  EXPECT_EQ(tm->keys, std::vector<double>(BASE_KEYS.begin(), BASE_KEYS.end()));
  EXPECT_EQ(tm->velocities, LAYERS);
  EXPECT_EQ(tm->ratios,
            (std::vector<double>{1, 2, 3, 4, 5.5, 8, 11.5, 16.5, 23.5, 33, 46.5, 66, 94, 135}));
  EXPECT_EQ(tm->db[11][0], (std::vector<double>{-1.21, -0.31, -3.87, -4.23, -6.66, -4.04, -4.19,
                                                -2.93, -2.05, -1.44, -1.01, -0.7, -0.49, -0.35}));
  EXPECT_EQ(tm->level[11], (std::vector<double>{1.6, 2.35, 0.76, 0.49}));
  // Every tone-match cell lies within ±15 dB.
  for (auto& k : tm->db)
    for (auto& l : k)
      for (double d : l) EXPECT_TRUE(d >= -15 && d <= 15);
  const auto* even = tonematch::ToneMatch::even();
  ASSERT_NE(even, nullptr);
  EXPECT_EQ(even->keys.size(), 88u);
  EXPECT_EQ(even->ratios, tm->ratios);
  EXPECT_EQ(even->db[39][0], (std::vector<double>{0.57, -1.03, -2.38, -1.67, -1.17, -0.82, -0.57,
                                                  -0.4, -0.28, -0.2, -0.14, -0.1, -0.07, -0.05}));
  // The even table carries curves but no level offsets: every level is 0.
  for (auto& k : even->level)
    for (double l : k) EXPECT_EQ(l, 0.0);

  using regulate::Regulation;
  // Regulation rows are indexed by key − 21 (db[0] is key 21 and db[87] is key 108), with one
  // value per velocity.
  const Regulation* strike = Regulation::strike();
  ASSERT_NE(strike, nullptr);
  EXPECT_EQ(strike->velocities, (std::vector<double>{35, 50, 62, 74, 86, 98, 112}));
  EXPECT_EQ(strike->db[0], (std::vector<double>{5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95}));
  EXPECT_EQ(strike->db[39], (std::vector<double>{0.85, 0.75, 1.33, 1.81, 1.75, 0.92, 1.0}));
  EXPECT_EQ(strike->db[87], (std::vector<double>{-1.66, 0.95, -1.81, 1.35, 7.13, 10.54, 15.3}));
  const Regulation* built = Regulation::built_in();
  EXPECT_EQ(built->velocities, (std::vector<double>{20, 35, 50, 62, 74, 86, 98, 110, 124}));
  EXPECT_EQ(built->db[0],
            (std::vector<double>{0.9, 0.89, 1.36, 1.39, 1.34, 1.27, 1.14, 1.09, 1.11}));
  EXPECT_EQ(built->db[87],
            (std::vector<double>{0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54}));
  const Regulation* top = Regulation::top_level();
  EXPECT_EQ(top->velocities, (std::vector<double>{35, 62, 86, 112}));
  EXPECT_EQ(top->db[58], (std::vector<double>{0.96, 1.08, 1.24, 1.31}));
  EXPECT_EQ(top->db[60], (std::vector<double>{3.25, 3.68, 2.93, 3.25}));
  EXPECT_EQ(top->db[87], (std::vector<double>{-0.97, 1.71, 1.69, 1.86}));

  const ping::Ping* p = ping::Ping::c5();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->velocities, LAYERS);
  EXPECT_EQ(p->bands, (std::vector<std::pair<double, double>>{
                          {1500, 2500}, {2500, 4000}, {4000, 6000}, {6000, 8500}, {8500, 11000}}));
  std::vector<int> pk;
  for (auto& n : p->notes) pk.push_back(n.first);
  // Ping keys run from 33 to 90 in steps of 3 without 48, so notes[8] is key 60.
  EXPECT_EQ(pk, range(33, 90, 3, {48}));
  // Cells are indexed by layer and then band, and each holds an optional level and time.
  EXPECT_EQ(p->notes[0].second[0][1]->db, -51.0);
  EXPECT_EQ(p->notes[0].second[0][1]->time, 1.5);
  EXPECT_EQ(p->notes[8].first, 60);
  EXPECT_EQ(p->notes[8].second[0][2]->db, -62.6);
  EXPECT_EQ(p->notes[8].second[0][2]->time, 0.534);

  // Late ring levels per key index, then per layer, with twelve partials each. Index 60 is key 81.
  const ring::RingTable* r = ring::RingTable::grands();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->velocities, (std::vector<double>{50, 91}));
  ASSERT_EQ(r->late.size(), 88u);
  const std::vector<std::optional<double>> k21{-0.481, -0.681, -0.681, -0.914, -0.914, -0.914,
                                               -0.746, -0.746, -0.768, -1.017, -1.402, -1.451};
  const std::vector<std::optional<double>> k81{-4.771, -3.415,       -3.129,       -3.129,
                                               -9.704, -17.626,      -27.096,      -29.113,
                                               -33.8,  std::nullopt, std::nullopt, std::nullopt};
  for (int l = 0; l < 2; ++l) {
    EXPECT_EQ(r->late[0][l], k21);
    EXPECT_EQ(r->late[60][l], k81);
    EXPECT_EQ(r->late[87][l].size(), 12u);
    // Key 108: no more than its first three partials measured.
    for (std::size_t n = 3; n < 12; ++n) EXPECT_FALSE(r->late[87][l][n].has_value()) << n;
  }
  EXPECT_EQ(r->after[0], (std::vector<double>{10.0, 10.0}));
  EXPECT_EQ(r->after[60], (std::vector<double>{-6.6, -6.67}));
  EXPECT_EQ(r->after[87], (std::vector<double>{0.0, 0.0}));
  const ring::RingTone* tone = ring::RingTone::table();
  ASSERT_NE(tone, nullptr);
  // Ring tone rows have twelve entries, and all are zero outside keys 77 to 101.
  for (int k = 21; k <= 108; ++k) {
    const auto& row = tone->partials[k - 21];
    EXPECT_EQ(row.size(), 12u);
    if (k < 77 || k > 101) {
      for (double v : row) EXPECT_EQ(v, 0.0) << k;
    }
  }
  EXPECT_EQ(tone->partials[77 - 21],
            (std::vector<double>{0, -2.49, -5.06, 0, 0, -9.42, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tone->partials[101 - 21],
            (std::vector<double>{0, -2.48, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  const residual::Residual* res = residual::Residual::c5();
  ASSERT_NE(res, nullptr);
  EXPECT_EQ(res->velocities, (std::vector<double>{29, 40, 50, 61, 75, 91, 107, 124}));
  std::vector<int> rk;
  for (auto& n : res->notes) rk.push_back(n.first);
  // Residual keys run from 21 to 105 in steps of 3 without 30 and 48. Its 25 band edges bound 24
  // bands.
  EXPECT_EQ(rk, range(21, 105, 3, {30, 48}));
  EXPECT_EQ(res->band_edges_hz,
            (std::vector<double>{40,      93,      156.5,   232.5,  323.5,  432.5,  562.9,
                                 719.1,   906.1,   1130,    1398,   1718.9, 2103.2, 2563.2,
                                 3113.9,  3773.3,  4562.7,  5507.9, 6639.5, 7994.3, 9616.3,
                                 11558.3, 13883.4, 16667.2, 20000}));
  std::vector<int> sk;
  for (auto& n : residual::Residual::guitar("steel")->notes) sk.push_back(n.first);
  EXPECT_EQ(sk, range(65, 84, 1, {68}));
}

// The steel thump has one value per key. The nylon table has no level for keys 40, 42, 44 and 45.
TEST(StoredTables, ThumpTablesWhole) {
  const residual::ThumpTable* steel = residual::body_thump("steel");
  ASSERT_NE(steel, nullptr);
  const std::vector<std::pair<int, double>> s{
      {65, -7.98}, {66, -7.08}, {67, -5.08}, {69, 0.26},  {70, -2.7},  {71, 0.95},  {72, -4.13},
      {73, -7.12}, {74, -6.02}, {75, -7.89}, {76, -3.04}, {77, -3.91}, {78, -2.19}, {79, -2.73},
      {80, -4.65}, {81, -8.01}, {82, -3.21}, {83, -4.63}, {84, -5.64}};
  ASSERT_EQ(steel->notes.size(), s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(steel->notes[i].first, s[i].first);
    EXPECT_EQ(steel->notes[i].second, (std::vector<std::optional<double>>{s[i].second}));
  }
  const residual::ThumpTable* nylon = residual::body_thump("nylon");
  ASSERT_NE(nylon, nullptr);
  EXPECT_EQ(nylon->velocities, (std::vector<double>{40, 60, 80, 100, 120}));
  EXPECT_EQ(nylon->notes.size(), 27u);
  for (int k : {40, 42, 44, 45}) EXPECT_FALSE(nylon->level(std::uint8_t(k), 80).has_value());
  // Exactly on key 47, whose thump is missing: the next measured key's, unchanged.
  EXPECT_EQ(*nylon->level(47, 40), -16.87);
  // Above the highest velocity layer (120) the level is taken from the top layer.
  EXPECT_EQ(*nylon->level(68, 120), 12.0);
  EXPECT_EQ(*nylon->level(49, 40), -16.87);
  EXPECT_EQ(*nylon->level(82, 60), 5.78);
}

// Queries at many keys, velocities and frequencies: none allocates, none gives NaN.
TEST(StoredTables, QueriesAllocateNothingAndStayFinite) {
  const Voicing* v = Voicing::c5_top_clean_evened();
  const Voicing* e = Voicing::every_key();
  const auto* tm = tonematch::ToneMatch::c5();
  const auto* reg = regulate::Regulation::strike_evened();
  const auto* p = ping::Ping::c5();
  const auto* r = ring::RingTable::grands();
  const auto* res = residual::Residual::c5();
  ASSERT_TRUE(v && e && tm && reg && p && r && res);
  // Fourteen entries match the count of tone-match ratios, and five bands match the ping table's
  // bands.
  double curve[14];
  ping::Band bands[5];
  std::size_t answers = 0;
  verra::testing::RealtimeScope rt;
  for (int key = 0; key < 128; key += 3)
    for (double vel : {0.0, 1.0, 35.0, 48.0, 100.0, 127.0, std::nan("")}) {
      for (std::size_t n = 1; n < 350; n += 7) {
        // The nth harmonic of the key's equal-tempered pitch: key 21 with n = 1 gives 27.5 Hz.
        double f = 27.5 * double(n) * std::exp2((key - 21) / 12.0);
        for (const Voicing* t : {v, e}) {
          std::optional<voicing::Measured> m = t->partial(std::uint8_t(key), vel, n, f);
          // A query with no measurement behind it gives nothing and does not count as an answer.
          if (!m) continue;
          ++answers;
          // Summing the fields makes one check per answer, because a NaN in any of them makes the
          // sum NaN.
          EXPECT_FALSE(std::isnan(m->amp_db + m->sigma_after + m->prompt_ratio + m->after_db));
        }
      }
      tm->curve_into(std::uint8_t(key), vel, curve);
      // A ratio of 3.3 lies between the table's ratios 3 and 4.
      EXPECT_FALSE(std::isnan(tonematch::ToneMatch::at(tm->ratios, curve, 3.3)));
      EXPECT_FALSE(
          std::isnan(tm->level_at(std::uint8_t(key), vel) + reg->db_at(std::uint8_t(key), vel)));
      // bands_at returns how many of the five slots it filled; only those are checked.
      std::size_t nb = p->bands_at(std::uint8_t(key), vel, bands);
      for (std::size_t b = 0; b < nb; ++b)
        EXPECT_FALSE(std::isnan(bands[b].power + bands[b].time_s));
      if (auto a = r->after_at(std::uint8_t(key), vel)) {
        EXPECT_FALSE(std::isnan(*a));
      }
      for (auto& env : res->envelopes(std::uint8_t(key), vel)) {
        if (!env) continue;
        EXPECT_FALSE(std::isnan((*env)[0] + (*env)[1] + (*env)[2] + (*env)[3]));
      }
    }
  EXPECT_EQ(rt.allocations(), 0u);
  // Requires enough answered voicing queries that the measured paths were actually exercised.
  EXPECT_GT(answers, 200u);  // enough answered queries to have tried the paths
}

}  // namespace
}  // namespace ivorykit
