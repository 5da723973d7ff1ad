// The grand's tone balances and their evening, and its voicing layers, from small measurements.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "piano/tables/voicing.h"
#include "tools/piano_tables/piano_voicing.h"

namespace piano_tables {
namespace {

using ivorykit::voicing::Decay;
using ivorykit::voicing::Voicing;

nlohmann::json partials(const std::vector<std::pair<double, double>>& freq_db) {
  nlohmann::json p = nlohmann::json::array();
  for (auto [f, db] : freq_db) p.push_back({{"freq", f}, {"amp_db", db}});
  return p;
}

double power_sum_db(std::initializer_list<double> dbs) {
  double s = 0;
  for (double d : dbs) s += std::pow(10.0, d / 10);
  return 10 * std::log10(s);
}

TEST(RootBalance, LevelsAgainstThePowerSumAtTheRatios) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> parts;
    std::vector<std::optional<double>> first_three;  // at ratios 1, 2, 3
    std::size_t heard;                               // ratios with a value
  };
  const double s2 = power_sum_db({0, -6}), s3 = power_sum_db({0, -6, -12});
  const Case cases[] = {
      {"two heard, a third under -60 dB",
       {{100, 0}, {200, -6}, {300, -60.5}},
       {-s2, -6 - s2, {}},
       2},
      {"linear in the log of the ratio between partials heard",
       {{100, 0}, {400, -6}},
       {-s2, -3 - s2, -6 * std::log(3.0) / std::log(4.0) - s2},
       4},
      {"ratios from the first partial's frequency, not from n",
       {{100, 0}, {201, -6}, {302, -12}},
       {-s3, -6 * std::log(2.0) / std::log(2.01) - s3,
        -6 - 6 * std::log(3 / 2.01) / std::log(3.02 / 2.01) - s3},
       3},
      {"no first partial heard: nothing", {{100, -61}, {200, 0}}, {{}, {}, {}}, 0},
  };
  for (const Case& c : cases) {
    const Balance b = root_balance(partials(c.parts));
    ASSERT_EQ(b.size(), std::size(TONE_RATIOS)) << c.what;
    for (std::size_t i = 0; i < 3; ++i) {
      ASSERT_EQ(b[i].has_value(), c.first_three[i].has_value()) << c.what << " ratio " << i;
      if (b[i]) {
        EXPECT_NEAR(*b[i], *c.first_three[i], 1e-12) << c.what << " ratio " << i;
      }
    }
    std::size_t heard = 0;
    for (const auto& x : b) heard += x.has_value();
    EXPECT_EQ(heard, c.heard) << c.what;
  }
}

TEST(Evened, EachKeyOntoTheMeanOfItsNeighbours) {
  // Five consecutive keys at two ratios: the first a straight line but for a missing key, the
  // second a single bump.
  const std::vector<Balance> keys = {
      {0.0, 0.0}, {3.0, 0.0}, {6.0, 3.0}, {std::nullopt, 0.0}, {12.0, 0.0}};
  const std::vector<std::vector<double>> want = {
      {1.5, 0.0},    // mean of keys 0, 1
      {0.0, 1.0},    // mean of 0, 1, 2
      {-1.5, -2.0},  // mean of 1, 2 (3 has none at the first ratio)
      {0.0, 1.0},    // no balance of its own: 0
      {0.0, 0.0},    // mean of 3 (none), 4
  };
  EXPECT_EQ(evened(keys, 1), want);
  // Reach 0: every key is its own line.
  for (const auto& row : evened(keys, 0))
    for (double x : row) EXPECT_EQ(x, 0.0);
}

// A tone-match row: the measured balance minus the rule series' balance, where the rule series
// hears every partial it has (a −80 dB one too) and the measured one only those at −60 dB or
// above; clamped to ±15 dB; 0 where either balance has nothing.
TEST(CorrectionRow, MeasuredMinusRuleClampedAndZeroWhereNothing) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> measured;  // (Hz, dB) of the recording's partials
    std::vector<std::pair<double, double>> rule;      // (Hz, amplitude) of the rule series
    std::vector<double> want;                         // at ratios 1..4; 0 beyond
  };
  const double m3 = power_sum_db({0, -6}), r3 = power_sum_db({0, -40, -80});
  const Case cases[] = {
      {"a third partial heard only in the rule series",
       {{100, 0}, {200, -6}, {300, -70}},
       {{100, 1}, {200, 0.01}, {300, 1e-4}},
       {-m3 + r3, 15.0, 0.0, 0.0}},
      {"a rule series shorter than the measured partials; both bounds",
       {{100, 0}, {200, -30}, {300, -12}, {400, -18}},
       {{100, 0.01}, {200, 1}},
       {15.0, -15.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    const Balance rule = series_balance(c.rule);
    const std::vector<double> row = correction_row(root_balance(partials(c.measured)), rule);
    ASSERT_EQ(row.size(), std::size(TONE_RATIOS)) << c.what;
    for (std::size_t i = 0; i < row.size(); ++i)
      EXPECT_NEAR(row[i], i < c.want.size() ? c.want[i] : 0.0, 0.005) << c.what << " ratio " << i;
  }
  // The rule series' quiet partial has its balance (a measurement's would be cut).
  const Balance rule = series_balance(cases[0].rule);
  ASSERT_TRUE(rule[2]);
  EXPECT_NEAR(*rule[2], -80 - r3, 1e-9);
}

// One root at key 60, layers 61 and 124: two partials, the second decaying only at 124 (too few
// for a string law: the frequencies then follow the rules).
nlohmann::json measurement() {
  auto root = [](int layer, double level2, bool decay2) {
    nlohmann::json d = {{"sigma_after", 0.5}, {"prompt_ratio", 4.0}, {"after_db", -12.0}};
    nlohmann::json p = nlohmann::json::array();
    p.push_back({{"n", 1}, {"freq", 261.6}, {"amp_db", 0.0}, {"decay", d}, {"late_db_s", nullptr}});
    p.push_back({{"n", 2},
                 {"freq", 523.4},
                 {"amp_db", level2},
                 {"decay", decay2 ? d : nlohmann::json()},
                 {"late_db_s", nullptr}});
    return nlohmann::json{{"key", 60}, {"layer", layer},      {"f1", 261.6},
                          {"B", 1e-4}, {"cents_median", 0.5}, {"partials", p}};
  };
  return {{"roots", {root(61, -6.0, false), root(124, -3.0, true)}}};
}

TEST(PianoVoicingText, LayersFromTheTwoRecorded) {
  const auto v = Voicing::parse_with(piano_voicing_text("every", measurement()));
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(v->velocities, (std::vector<double>{35, 61, 91, 124}));
  ASSERT_EQ(v->notes.size(), 60u);
  for (const auto& [key, n] : v->notes) {
    // Layer 35 copied from 61, 91 between 61 and 124 (levels linear, a decay only where both
    // layers have one); every key from the one root.
    EXPECT_EQ(n.amp_db[0], n.amp_db[1]) << int(key);
    EXPECT_EQ(n.amp_db[1][1], -6.0);
    EXPECT_EQ(n.amp_db[2][1], std::round(100 * (-6.0 + 3.0 * 30 / 63)) / 100);
    EXPECT_EQ(n.amp_db[3][1], -3.0);
    EXPECT_EQ(n.decay[2][0], (Decay{0.5, 4.0, -12.0}));
    EXPECT_FALSE(n.decay[2][1]);
    EXPECT_TRUE(n.decay[3][1]);
    EXPECT_FALSE(n.amp_db[3][2]);  // beyond the partials measured
  }
}

}  // namespace
}  // namespace piano_tables
