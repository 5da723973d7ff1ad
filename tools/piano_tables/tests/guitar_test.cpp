// The guitar voicing texts written from a measurement: the shape the note model reads, keys
// between roots from both neighbours, decays from the two-stage fit or the late slope, the
// quoted cells pinned, the same bytes again.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "piano/tables/voicing.h"
#include "tools/piano_tables/guitar.h"

namespace piano_tables {
namespace {

using ivorykit::voicing::Decay;
using ivorykit::voicing::Voicing;

// Two roots, 40 and 45: three partials each; root 40's first partial with a two-stage fit, its
// second with a late slope only, its third below −60 dB.
nlohmann::json measurement() {
  auto root = [](int key, double f1, double level2) {
    nlohmann::json partials = nlohmann::json::array();
    partials.push_back(
        {{"n", 1},
         {"freq", f1},
         {"amp_db", 0.0},
         {"decay", {{"sigma_after", 0.5}, {"prompt_ratio", 4.0}, {"after_db", -12.0}}},
         {"late_db_s", -4.0}});
    partials.push_back({{"n", 2},
                        {"freq", 2 * f1},
                        {"amp_db", level2},
                        {"decay", nullptr},
                        {"late_db_s", -20 * std::log10(M_E)}});  // σ 1/s
    partials.push_back({{"n", 3},
                        {"freq", 3 * f1},
                        {"amp_db", -70.0},
                        {"decay", nullptr},
                        {"late_db_s", nullptr}});
    return nlohmann::json{{"key", key}, {"layer", 100},        {"sample", "s"},       {"f1", f1},
                          {"B", 1e-4},  {"cents_median", 0.5}, {"partials", partials}};
  };
  return {{"source", {{"file", "test.sf2"}, {"licence", "test licence"}}},
          {"roots", {root(40, 82.41, -6.0), root(45, 110.0, -16.0)}}};
}

const ivorykit::voicing::NoteData& note(const Voicing& v, int key) {
  for (auto& n : v.notes)
    if (n.first == key) return n.second;
  ADD_FAILURE() << "no key " << key;
  return v.notes[0].second;
}

TEST(GuitarText, MeasuredInterpolatedAndQuoted) {
  const std::string text = guitar_voicing_text("steel", measurement());
  EXPECT_EQ(guitar_voicing_text("steel", measurement()), text);
  auto v = Voicing::parse_with(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->velocities, (std::vector<double>{100}));
  EXPECT_EQ(v->notes.size(), 44u);
  EXPECT_EQ(v->notes.front().first, 40);
  EXPECT_EQ(v->notes.back().first, 84);
  EXPECT_EQ(note(*v, 40).freq.size(), 180u);
  EXPECT_EQ(note(*v, 84).freq.size(), 8u);

  // At the root: its levels, the two-stage decay, one stage at the late slope, nothing below
  // −60 dB or beyond its partials.
  const auto& k40 = note(*v, 40);
  EXPECT_EQ(k40.amp_db[0][0], 0.0);
  EXPECT_EQ(k40.amp_db[0][1], -6.0);
  EXPECT_FALSE(k40.amp_db[0][2] || k40.amp_db[0][3]);
  EXPECT_EQ(k40.decay[0][0], (Decay{0.5, 4.0, -12.0}));
  EXPECT_EQ(k40.decay[0][1], (Decay{1.0, 1.0, 0.0}));
  EXPECT_FALSE(k40.decay[0][2]);
  // Two fifths of the way to root 45: levels linear; partial frequencies on the law.
  const auto& k42 = note(*v, 42);
  EXPECT_EQ(k42.amp_db[0][1], -10.0);
  const double f1 = 440.0 * std::exp2((42 - 69) / 12.0);
  EXPECT_NEAR(k42.freq[0] / f1, 1.0, 0.01);
  EXPECT_GT(k42.freq[9] / (10 * k42.freq[0]), 1.0);  // stretched by B
  // Beyond the last root: its cells.
  EXPECT_EQ(note(*v, 60).amp_db[0][1], -16.0);

  // The quoted cells of the electric and nylon texts hold over any measurement.
  auto e = Voicing::parse_with(guitar_voicing_text("electric", measurement()));
  ASSERT_TRUE(e.ok());
  const auto& e40 = note(*e, 40);
  EXPECT_EQ(std::vector<double>(e40.freq.begin(), e40.freq.begin() + 4),
            (std::vector<double>{82.31, 164.89, 247.83, 330.87}));
  EXPECT_EQ(e40.decay[0][0], (Decay{0.01, 300.617, -15.13}));
  auto n = Voicing::parse_with(guitar_voicing_text("nylon", measurement()));
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->velocities, (std::vector<double>{40, 60, 80, 100, 120}));
  EXPECT_EQ(note(*n, 40).freq.size(), 57u);
  EXPECT_EQ(note(*n, 40).amp_db[4][0], -20.64);
  EXPECT_EQ(note(*n, 40).amp_db[2][1], -6.0);  // every layer copied from the recorded one
}

}  // namespace
}  // namespace piano_tables
