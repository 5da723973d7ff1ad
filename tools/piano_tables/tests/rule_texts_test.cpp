// The texts of rules and quoted cells: their decimal rounding, and the ring text refusing a
// measurement that cannot give its late slopes.
#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/rule_texts.h"

namespace piano_tables {
namespace {

TEST(RuleTexts, RoundsFromTheExactBinaryValue) {
  struct Case {
    double x;
    int places;
    double want;
  };
  // 8.635 and 2.675 are stored just below their halves; 0.125 and 0.375 are exact ties.
  const Case cases[] = {{8.635, 2, 8.63},   {-8.635, 2, -8.63}, {2.675, 2, 2.67},
                        {0.125, 2, 0.12},   {0.375, 2, 0.38},   {-0.4815, 3, -0.481},
                        {1.0 / 3, 2, 0.33}, {12.0, 2, 12.0},    {-0.001, 2, 0.0}};
  for (const Case& c : cases) {
    const double got = decimal(c.x, c.places);
    EXPECT_EQ(got, c.want) << c.x;
    EXPECT_FALSE(std::signbit(got) && got == 0) << c.x << ": -0";
  }
  // Where multiplying first rounds the other way.
  EXPECT_EQ(fixed(8.635, 2), 8.64);
}

TEST(RuleTexts, RingNeedsTheGrandsLateSlopesAtBothLayers) {
  const std::string sentence =
      "the grand's measurement holds no late slopes at layers 61 and 124: measure the grand "
      "again (piano_tables) before writing ring.json";
  auto root = [](int layer, bool late) {
    nlohmann::json p = {{"n", 1}, {"freq", 110.0}, {"amp_db", 0.0}, {"decay", nullptr}};
    if (late) p["late_db_s"] = -1.5;
    return nlohmann::json{{"key", 45}, {"layer", layer}, {"partials", {p}}};
  };
  const nlohmann::json bad[] = {
      nlohmann::json::object(),
      {{"roots", nlohmann::json::array()}},
      {{"roots", {root(61, false), root(124, false)}}},
      {{"roots", {root(61, true)}}},
  };
  for (const nlohmann::json& m : bad) {
    const verra::Result<std::string> text = ring_text(m);
    ASSERT_FALSE(text.ok()) << m.dump();
    EXPECT_EQ(text.error(), sentence);
  }
  // One root a layer: every key takes its slopes; the quoted rows stay.
  const verra::Result<std::string> text = ring_text({{"roots", {root(61, true), root(124, true)}}});
  ASSERT_TRUE(text.ok()) << text.error();
  const nlohmann::json ring = nlohmann::json::parse(*text);
  EXPECT_EQ(ring["late"][30][1][0], -1.5);
  EXPECT_TRUE(ring["late"][30][1][1].is_null());
  EXPECT_EQ(ring["late"][0][0][0], -0.481);
  EXPECT_EQ(ring["after"][0], nlohmann::json({10.0, 10.0}));
}

}  // namespace
}  // namespace piano_tables
