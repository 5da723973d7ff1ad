// The tone-match, regulation, ping, ring, ring tone, residual and thump tables: reading, checks
// and queries.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "piano/tables/ping.h"
#include "piano/tables/regulate.h"
#include "piano/tables/residual.h"
#include "piano/tables/ring.h"
#include "piano/tables/tonematch.h"

namespace ivorykit {
namespace {

using tonematch::ToneMatch;

// Checks that curve blends the stored rows bilinearly: weight a from key k0 toward k1 and weight b
// from layer u0 toward u1, both clamped at the table's ends.
TEST(ToneMatch, PlacingKeysAndVelocities) {
  const ToneMatch* c5 = ToneMatch::c5();
  ASSERT_NE(c5, nullptr);
  // The stored table's keys, layers and ratios with a distinct value in every cell, so that each
  // corner's weight shows.
  ToneMatch own = *c5;
  for (std::size_t k = 0; k < own.db.size(); ++k)
    for (std::size_t u = 0; u < own.db[k].size(); ++u)
      for (std::size_t i = 0; i < own.db[k][u].size(); ++i)
        own.db[k][u][i] = double(k * 100 + u * 10 + i) + 0.25 * double(i * i);
  const ToneMatch* t = &own;
  // Returns the per-ratio values stored for one key index and one velocity layer of the filled
  // copy.
  auto row = [&](int key_i, int layer) { return t->db[key_i][layer]; };
  struct Case {
    std::uint8_t key;
    double velocity;
    int k0, k1;
    double a;
    int u0, u1;
    double b;
  };
  // Key 22 is a third of the way from the first stored key to the second. Keys 108 and 10 clamp to
  // the last key (index 26) and the first. At key 60 (index 11), velocity 20 clamps to layer 0,
  // 127 clamps to layer 3, and 48 sits halfway between layers 0 and 1.
  const Case cases[] = {
      {22, 35, 0, 1, 1.0 / 3, 0, 0, 0.0}, {108, 35, 26, 26, 0, 0, 0, 0},
      {10, 35, 0, 0, 0, 0, 0, 0},         {60, 20, 11, 11, 0, 0, 0, 0},
      {60, 127, 11, 11, 0, 3, 3, 0},      {60, 48, 11, 11, 0, 0, 1, 0.5},
  };
  for (const Case& c : cases) {
    std::vector<double> got = t->curve(c.key, c.velocity);
    for (std::size_t i = 0; i < t->ratios.size(); ++i) {
      // Layers are blended inside each key first, then the two keys are blended. With k0 == k1 or
      // a zero weight the expression reduces to a single row.
      double want = (1 - c.a) * ((1 - c.b) * row(c.k0, c.u0)[i] + c.b * row(c.k0, c.u1)[i]) +
                    c.a * ((1 - c.b) * row(c.k1, c.u0)[i] + c.b * row(c.k1, c.u1)[i]);
      EXPECT_NEAR(got[i], want, 1e-12) << int(c.key) << " " << c.velocity << " " << i;
    }
  }
  // The level table follows the same velocity rule: 61 hits a stored layer exactly, and 48,
  // halfway between 35 and 61, gives the mean of 1.6 and 2.35.
  EXPECT_EQ(c5->level_at(60, 61), 2.35);
  EXPECT_NEAR(c5->level_at(60, 48), (1.6 + 2.35) / 2, 1e-12);

  std::vector<double> c = c5->curve(60, 35);
  // Ratio 1.5 lies between the first two ratios and takes weight log2(1.5) ≈ 0.585 toward the
  // second, so the blend is linear in the logarithm of the ratio, not in the ratio itself.
  EXPECT_NEAR(ToneMatch::at(c5->ratios, c, 1.5),
              0.584962500721156 * c[1] + 0.415037499278844 * c[0], 1e-12);
  // Ratios below the first and above the last clamp to the end values; a ratio exactly on a stored
  // one returns that value unblended.
  EXPECT_EQ(ToneMatch::at(c5->ratios, c, 0.5), c[0]);
  EXPECT_EQ(ToneMatch::at(c5->ratios, c, 200), c.back());
  EXPECT_EQ(ToneMatch::at(c5->ratios, c, 2), c[1]);
}

// Each case either parses or fails with a message that starts with the given text. A level table,
// when present, needs one row per key, and each db key needs one row per velocity with one value
// per ratio. Empty keys, a zero ratio and a null cell are all rejected.
TEST(ToneMatch, ParseChecks) {
  const std::string bad = "tone match table: empty or inconsistent";
  struct Case {
    std::string text;
    std::string error;
  };
  // Two keys, one velocity and two ratios, so a valid db is two rows, each one layer of two
  // values.
  const std::string ok_head = R"("keys":[60,72],"velocities":[50],"ratios":[1,2],)";
  const Case cases[] = {
      {"{" + ok_head + R"("db":[[[1,2]],[[3,4]]]})", ""},
      {"{" + ok_head + R"("db":[[[1,2]],[[3,4]]],"level":[[1],[2]]})", ""},
      {"{" + ok_head + R"("db":[[[1,2]],[[3,4]]],"level":[[1]]})", bad},
      {"{" + ok_head + R"("db":[[[1,2]],[[3]]]})", bad},
      {"{" + ok_head + R"("db":[[[1,2]]]})", bad},
      {R"({"keys":[],"velocities":[50],"ratios":[1],"db":[]})", bad},
      {R"({"keys":[60],"velocities":[50],"ratios":[0,2],"db":[[[1,2]]]})", bad},
      {R"({"keys":[60],"velocities":[50],"ratios":[1,2],"db":[[[1,null]]]})", "invalid type: null"},
      {"{" + ok_head + R"("db":[[[1,2]],[[3,4]]],"level":null})", "invalid type: null"},
  };
  for (const Case& c : cases) {
    auto r = ToneMatch::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      // Only the leading characters are compared, so any detail after the expected text is
      // ignored.
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
  }
  // Without a level table, level stays empty and level_at reads 0 rather than failing.
  auto no_level = ToneMatch::parse("{" + ok_head + R"("db":[[[1,2]],[[3,4]]]})");
  EXPECT_TRUE(no_level->level.empty());
  EXPECT_EQ(no_level->level_at(66, 50), 0.0);
}

using regulate::Regulation;

// At every velocity, keys below 21 read as key 21 and keys above 108 read as key 108. Velocities 1
// and 127 hit the stored ends, and 27.5 lands halfway between the two values around it.
TEST(Regulation, Lookups) {
  const Regulation* b = Regulation::built_in();
  ASSERT_NE(b, nullptr);
  for (double v : {1.0, 20.0, 48.0, 100.0, 127.0}) {
    EXPECT_EQ(b->db_at(10, v), b->db_at(21, v));
    EXPECT_EQ(b->db_at(120, v), b->db_at(108, v));
  }
  EXPECT_EQ(b->db_at(21, 1), 0.9);
  EXPECT_EQ(b->db_at(21, 127), 1.11);
  EXPECT_NEAR(b->db_at(21, 27.5), (0.9 + 0.89) / 2, 1e-12);
  // The top-level table holds 0 for every key from 21 to 78 at each tested velocity.
  const Regulation* top = Regulation::top_level();
  ASSERT_NE(top, nullptr);
  for (int k = 21; k < 79; ++k)
    for (double v : {1.0, 50.0, 127.0}) EXPECT_EQ(top->db_at(std::uint8_t(k), v), 0.0);
}

// Three tables fail with the same whole message: one with 87 key rows, one whose last row has a
// single value for two velocities, and one with no velocities.
TEST(Regulation, ParseChecks) {
  const std::string msg = "regulation table: 88 keys of one value per velocity expected";
  // Joins n copies of one JSON row with commas.
  auto rows = [](int n, const char* row) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(i ? "," : "") + row;
    return s;
  };
  const std::string cases[] = {
      R"({"velocities":[35,50],"db":[)" + rows(87, "[1,2]") + "]}",
      R"({"velocities":[35,50],"db":[)" + rows(87, "[1,2]") + ",[1]]}",
      R"({"velocities":[],"db":[)" + rows(88, "[]") + "]}",
  };
  for (const std::string& c : cases) {
    auto r = Regulation::parse(c);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), msg);
  }
}

// Row 0 is key 21 and row 39 is key 60. Cells are checked to 5e-5, and the evened table shares the
// strike table's velocities.
TEST(Regulation, EvenedStrikeRows) {
  const Regulation* e = Regulation::strike_evened();
  ASSERT_NE(e, nullptr);
  const double k21[] = {6.39, 7.62, 6.81, 6.38, 7.24, 7.67, 6.81};
  const double k60[] = {-0.27, 0.2167, 1.17, 1.4833, 1.55, 0.92, 1.0};
  for (int j = 0; j < 7; ++j) {
    EXPECT_NEAR(e->db[0][j], k21[j], 5e-5) << j;
    EXPECT_NEAR(e->db[39][j], k60[j], 5e-5) << j;
  }
  EXPECT_EQ(e->velocities, Regulation::strike()->velocities);
}

using ping::Ping;

TEST(Ping, BandLookup) {
  const Ping* p = Ping::c5();
  ASSERT_NE(p, nullptr);
  // Compares two band lists field by field, stopping at once on a length mismatch.
  auto same = [](const std::vector<ping::Band>& a, const std::vector<ping::Band>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].low_hz, b[i].low_hz);
      EXPECT_EQ(a[i].power, b[i].power);
      EXPECT_EQ(a[i].time_s, b[i].time_s);
    }
  };
  // Keys below 33 read as key 33 and keys above 90 read as key 90.
  same(p->bands_at(20, 61), p->bands_at(33, 61));
  same(p->bands_at(108, 61), p->bands_at(90, 61));
  // Key 34 at velocity 35, band 2: only key 33 pings there.
  bool found = false;
  for (const ping::Band& b : p->bands_at(34, 35))
    if (b.low_hz == 2500) {
      found = true;
      // Key 34 takes two thirds of key 33's power here, while the time stays 1.5.
      EXPECT_NEAR(b.power, 2.0 / 3 * std::pow(10.0, -5.1), 1e-18);
      EXPECT_NEAR(b.time_s, 1.5, 1e-12);
    }
  EXPECT_TRUE(found);
  // On a layer, and above the top layer, that layer alone.
  for (const ping::Band& b : p->bands_at(60, 35))
    if (b.low_hz == 4000) {
      EXPECT_NEAR(b.power, std::pow(10.0, -6.26), 1e-18);
      EXPECT_NEAR(b.time_s, 0.534, 1e-12);
    }
  same(p->bands_at(60, 127), p->bands_at(60, 124));
}

// With velocities 35 and 61 and two bands, each note needs two layers of two cells, and each cell
// is null or a pair of numbers. Note names must be integers small enough for the key type, and the
// notes object must not be empty.
TEST(Ping, ParseChecks) {
  const char* bands = R"("bands":[[1500,2500],[2500,4000]])";
  struct Case {
    std::string notes;
    std::string error;
  };
  const Case cases[] = {
      {R"("60":[[null,null],[null,[-50,1]]])", ""},
      {R"("60":[[null,null],[null,null],[null,null]])",
       "ping table: key 60 does not have 2 layers of 2 bands"},
      {R"("60":[[null],[null,null]])", "ping table: key 60 does not have 2 layers of 2 bands"},
      {R"("x60":[[null,null],[null,null]])", "invalid digit found in string"},
      {R"("300":[[null,null],[null,null]])", "number too large to fit in target type"},
      {"", "ping table: no notes"},
      {R"("60":[[null,null],[null,[-50]]])", "invalid length 1"},
  };
  for (const Case& c : cases) {
    // Each case's notes are placed into one document with the fixed velocities and bands.
    auto r = Ping::parse(std::string(R"({"velocities":[35,61],)") + bands + R"(,"notes":{)" +
                         c.notes + "}}");
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.notes;
      EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
    }
  }
  // A band edge list that is not a pair fails.
  EXPECT_FALSE(
      Ping::parse(R"({"velocities":[35],"bands":[[1,2,3]],"notes":{"60":[[null]]}})").ok());
  // No layers at all: reads, and gives no ping.
  auto empty = Ping::parse(R"({"velocities":[],"bands":[[1,2]],"notes":{"60":[]}})");
  // An empty layer list is accepted, and bands_at then returns no bands.
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->bands_at(60, 60).empty());
}

using ring::RingTable;
using ring::RingTone;

// after_at reads one value per key and velocity, clamping outside the layers and blending linearly
// between them, with 70.5 taking half of each. late_at adds a partial index and returns an empty
// optional where nothing is stored.
TEST(Ring, Queries) {
  const RingTable* r = RingTable::grands();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(*r->after_at(81, 30), -6.6);
  EXPECT_EQ(*r->after_at(81, 120), -6.67);
  EXPECT_NEAR(*r->after_at(81, 70.5), -6.6 + 0.5 * (-6.67 + 6.6), 1e-12);
  EXPECT_EQ(*r->late_at(21, 70, 0), -0.481);
  EXPECT_FALSE(r->late_at(81, 70, 9).has_value());
  EXPECT_FALSE(r->late_at(20, 70, 0).has_value());
  EXPECT_FALSE(r->late_at(108, 70, 12).has_value());

  // Builds a ring table with layers at velocities 50 and 91. Each late row holds partials [-1,
  // cell] at layer 50 and [-3, -4] at layer 91. Each after row holds 1 at layer 50 and 2 at layer
  // 91.
  auto text = [](int late_rows, int after_rows, const char* cell) {
    std::string s = R"({"velocities":[50,91],"late":[)";
    for (int i = 0; i < late_rows; ++i)
      s += std::string(i ? "," : "") + "[[-1," + cell + "],[-3,-4]]";
    s += R"(],"after":[)";
    for (int i = 0; i < after_rows; ++i) s += std::string(i ? "," : "") + "[1,2]";
    return s + "]}";
  };
  // A table with only 87 late rows fails.
  EXPECT_FALSE(RingTable::parse(text(87, 88, "-2")).ok());
  // The after list may be shorter than 88 rows: the missing last key has no value, while key 107
  // still reads its row, giving 2 at velocity 91.
  auto short_after = RingTable::parse(text(88, 87, "null"));
  ASSERT_TRUE(short_after.ok());
  EXPECT_FALSE(short_after->after_at(108, 70).has_value());
  EXPECT_EQ(*short_after->after_at(107, 91), 2.0);
  // Null in one layer: the other layer's value unchanged.
  EXPECT_EQ(*short_after->late_at(60, 70, 1), -4.0);
  // Partial 0 blends -1 at velocity 50 toward -3 at velocity 91; at 70 the weight is 20/41, giving
  // about -1.98.
  EXPECT_NEAR(*short_after->late_at(60, 70, 0), -1 + (70.0 - 50) / 41 * -2, 1e-12);
  // A table with no velocities fails.
  EXPECT_FALSE(RingTable::parse(R"({"velocities":[],"late":[],"after":[]})").ok());

  // offset reads by key and partial index. Key 76 has zero offsets for its first 12 partials, and
  // an index past the stored ones reads 0. A partials list holding one single-value row fails to
  // parse.
  const RingTone* t = RingTone::table();
  ASSERT_NE(t, nullptr);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(t->offset(76, i), 0.0);
  EXPECT_EQ(t->offset(77, 5), -9.42);
  EXPECT_EQ(t->offset(101, 1), -2.48);
  EXPECT_EQ(t->offset(77, 40), 0.0);
  EXPECT_FALSE(RingTone::parse(R"({"partials":[[0]]})").ok());
}

using residual::Residual;

// c5 has 25 band edges, and envelopes returns one optional envelope per band. Keys above 105 read
// as key 105. Guitar tables exist for nylon and steel, and electric gives nullptr.
TEST(Residual, LookupsAndThump) {
  const Residual* r = Residual::c5();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->band_edges_hz.size(), 25u);
  auto e = r->envelopes(60, 61);
  ASSERT_TRUE(e[0].has_value());
  EXPECT_EQ(*e[0], (residual::Envelope{-13.72, 0.0625, -132.2, -63.6}));
  auto above = r->envelopes(120, 61), last = r->envelopes(105, 61);
  EXPECT_EQ(above, last);
  const Residual* n = Residual::guitar("nylon");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(*n->envelopes(40, 40)[1], (residual::Envelope{6.15, 0.0075, -157.7, -103.6}));
  EXPECT_EQ(Residual::guitar("electric"), nullptr);
  ASSERT_NE(Residual::guitar("steel"), nullptr);

  // A band measured in one of two layers takes that envelope unchanged; a velocity exactly on
  // a null layer takes the next layer's.
  auto t = Residual::parse(
      R"({"band_edges_hz":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25],
      "velocities":[40,60],"notes":{"50":[[null],[[1,2,3,4]]],"+53":[[[5,6,7,8]],[null]],"x":[]}})");
  // The note named "x" is dropped while "+53" is read as key 53, which leaves two notes.
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(t->notes.size(), 2u);
  // env_at takes one note's layers, the velocity list, a velocity and a band index. Band 0 is null
  // at layer 40 and set at layer 60, so velocities 40 and 50 both get layer 60's envelope.
  EXPECT_EQ(*Residual::env_at(t->notes[0].second, t->velocities, 40, 0),
            (residual::Envelope{1, 2, 3, 4}));
  EXPECT_EQ(*Residual::env_at(t->notes[0].second, t->velocities, 50, 0),
            (residual::Envelope{1, 2, 3, 4}));
  // Band 1 exists in neither layer, so it has no envelope.
  EXPECT_FALSE(Residual::env_at(t->notes[0].second, t->velocities, 50, 1).has_value());
  // Exactly on key 50 at velocity 40 where key 50 has its envelope: key 50's, weight 0 to key 53.
  EXPECT_EQ(*t->envelopes(50, 40)[0], (residual::Envelope{1, 2, 3, 4}));
  // Key 53 has no envelope at layer 60, so key 51 takes key 50's envelope there, unchanged.
  EXPECT_EQ(*t->envelopes(51, 60)[0], (residual::Envelope{1, 2, 3, 4}));
  auto mid = *t->envelopes(51, 30)[0];  // key 50 has none at layer 40: key 53's alone
  EXPECT_EQ(mid, (residual::Envelope{5, 6, 7, 8}));
  // Two band edges instead of 25 fail.
  EXPECT_FALSE(
      Residual::parse(R"({"band_edges_hz":[1,2],"velocities":[40],"notes":{}})").has_value());
  // An envelope of three numbers instead of four fails.
  EXPECT_FALSE(
      Residual::parse(
          R"({"band_edges_hz":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25],
      "velocities":[40],"notes":{"50":[[[1,2,3]]]}})")
          .has_value());

  // body_thump gives optional levels by key and velocity. Steel key 68 at velocity 100 is the mean
  // of -5.08 and 0.26. Nylon has no level at key 44 velocity 80, and electric gives nullptr.
  const residual::ThumpTable* steel = residual::body_thump("steel");
  ASSERT_NE(steel, nullptr);
  EXPECT_NEAR(*steel->level(68, 100), (-5.08 + 0.26) / 2, 1e-12);
  const residual::ThumpTable* nylon = residual::body_thump("nylon");
  ASSERT_NE(nylon, nullptr);
  EXPECT_FALSE(nylon->level(44, 80).has_value());
  EXPECT_EQ(*nylon->level(64, 100), 5.17);
  EXPECT_EQ(residual::body_thump("electric"), nullptr);
}

}  // namespace
}  // namespace ivorykit
