/*
 * Tests the listings that print the parameter table, presets and selection lists, as text and as
 * JSON, over a table of three rows. The text forms are compared whole. The JSON forms are parsed
 * back and checked for values, nulls and key order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/cli/listings.h"

namespace fretverra::listings {
namespace {

const std::vector<ParamRow> kTable = {
    {"pluck_point", "Where the string is plucked", 0.02, 0.5, 0.18},
    {"string_hf", "High-frequency loss", 0, 20000, 200},
    {"space_level", "Space level", -60, 12, 1.5},
};

TEST(Listings, ParamText) {
  EXPECT_EQ(param_text(kTable),
            "pluck_point             0.18 [0.02 .. 0.5]  Where the string is plucked\n"
            "string_hf                200 [0 .. 20000]  High-frequency loss\n"
            "space_level              1.5 [-60 .. 12]  Space level\n");
}

TEST(Listings, ParamJson) {
  // Per-row tavrin values 0.2, 300 and NaN, and one eight-point curve for row 0.
  PlayerPreset player{{0.2, 300, NAN}, {{0, {0, 0.01, 0, 0, 0, 0, 0, -0.02}}}};
  std::string text = param_json(kTable, player);
  EXPECT_EQ(text.back(), '\n');
  // A whole-number default is still written as a floating value, 200.0.
  EXPECT_NE(text.find("\"default\": 200.0"), std::string::npos);
  EXPECT_NE(text.find("\"default\": 1.5"), std::string::npos);
  EXPECT_NE(text.find("\"tavrin\": null"), std::string::npos);  // not finite
  auto j = nlohmann::json::parse(text);
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j[0]["curve"], true);
  EXPECT_EQ(j[0]["label"], "Pluck point");
  EXPECT_EQ(j[0]["panel"], "Pluck");
  ASSERT_EQ(j[0]["tavrin_curve"].size(), 8u);
  // 0.21 is row 0's tavrin value 0.2 plus the curve's second point 0.01.
  EXPECT_DOUBLE_EQ(j[0]["tavrin_curve"][1].get<double>(), 0.21);
  EXPECT_EQ(j[1]["label"], "String HF");
  EXPECT_TRUE(j[1]["tavrin_curve"].is_null());
  // The third row has no panel and no curve.
  EXPECT_TRUE(j[2]["panel"].is_null());
  EXPECT_EQ(j[2]["curve"], false);
  // members in key order, two-blank indentation
  EXPECT_EQ(text.substr(0, 24), "[\n  {\n    \"curve\": true,");
  EXPECT_LT(text.find("\"tavrin\""), text.find("\"tavrin_curve\""));
}

TEST(Listings, Presets) {
  std::string t = preset_text("Session Electric Bass", "An electric bass",
                              {{"Session Electric Bass", "Round"}, {"Upright Bass", "Woody"}});
  // A name wider than the name column is followed by a single space.
  EXPECT_EQ(t,
            "default        An electric bass (the player shows it as Session Electric Bass)\n"
            "\n"
            "The set the player lists (--preset \"Session Electric Bass\"):\n"
            "Session Electric Bass Round\n"
            "Upright Bass     Woody\n");
  // With no presets the quoted name in the heading is empty.
  EXPECT_NE(preset_text("A", "B", {}).find("(--preset \"\"):\n"), std::string::npos);
  auto j = nlohmann::json::parse(preset_json(kTable));
  ASSERT_EQ(j.size(), 1u);
  EXPECT_EQ(j[0]["name"], "default");
  EXPECT_EQ(j[0]["params"].size(), 3u);
  // Params come out in key order, so pluck_point comes before space_level and string_hf.
  EXPECT_EQ(j[0]["params"].begin().key(), "pluck_point");
  EXPECT_EQ(j[0]["params"]["string_hf"], 200.0);
}

TEST(Listings, Selections) {
  std::vector<SelectionList> lists = {
      {"Space",
       {"Reverb & output"},
       {{"Studio", "A dry room", std::nullopt, {{"reverb_amount", 0.2}}}}},
      {"Amplifier",
       {"Amp", "Cabinet"},
       {{"Off", "No amplifier", std::nullopt, {}},
        {"Bässchen", "Small", "LowVerra", {{"amp_on", 1}}}}},
  };
  // The option is the list's name in lower case. Choice names pad to 16 characters: Bässchen, 8
  // characters but 9 bytes, gets 8 spaces, so the padding counts characters, not bytes.
  EXPECT_EQ(selection_text(lists),
            "Space (--space): sets Reverb & output\n"
            "  Studio          A dry room\n"
            "Amplifier (--amplifier): sets Amp, Cabinet\n"
            "  Off             No amplifier\n"
            "  Bässchen        Small\n");
  auto j = nlohmann::json::parse(selection_json(lists));
  // A choice without a product gives null.
  EXPECT_TRUE(j[0]["choices"][0]["product"].is_null());
  EXPECT_EQ(j[1]["choices"][1]["product"], "LowVerra");
  EXPECT_EQ(j[1]["choices"][1]["knobs"]["amp_on"], 1.0);
  EXPECT_EQ(j[1]["panels"], nlohmann::json::array({"Amp", "Cabinet"}));
}

}  // namespace
}  // namespace fretverra::listings
