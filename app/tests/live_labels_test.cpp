/*
 * Checks how parameter keys become display labels, and that the control panels share 112 keys
 * among 14 panels with no key on two panels.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/live/labels.h"

namespace fretverra::live {
namespace {

TEST(LiveLabels, ExplicitAndFallback) {
  EXPECT_EQ(label("pickup_piezo_nf"), "Piezo nF");
  EXPECT_EQ(label("string_sustain"), "String sustain");
  EXPECT_EQ(label("string_count"), "String count");
  EXPECT_EQ(label("dynamic_range"), "Dynamic range");
  // Two different keys can carry the same label.
  EXPECT_EQ(label("pe_beating"), "Movement");
  EXPECT_EQ(label("pe_polarization"), "Movement");
  EXPECT_EQ(label("reverb_predelay"), "Reverb pre-delay");
  // An empty key gives an empty label.
  EXPECT_EQ(label(""), "");
}

TEST(LiveLabels, PanelsHold112DistinctKeys) {
  auto ps = panels();
  ASSERT_EQ(ps.size(), 14u);
  EXPECT_EQ(ps.front().title, "Pluck");
  EXPECT_EQ(ps.back().title, "Touch");
  std::set<std::string_view> keys;
  std::size_t total = 0;
  for (const auto& p : ps) {
    total += p.keys.size();
    keys.insert(p.keys.begin(), p.keys.end());
  }
  EXPECT_EQ(total, 112u);
  EXPECT_EQ(keys.size(), 112u);  // no key on two panels
  EXPECT_EQ(panel_of("eq_2k"), std::string_view("EQ"));
  EXPECT_EQ(panel_of("gain"), std::string_view("Reverb & output"));
  // A key can belong to no panel at all.
  EXPECT_EQ(panel_of("space_level"), std::nullopt);
}

}  // namespace
}  // namespace fretverra::live
