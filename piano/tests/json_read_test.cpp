// The strict JSON reading shared by the measured tables, and the search among sorted points.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "piano/tables/json_read.h"
#include "piano/tables/regulate.h"
#include "piano/tables/tables.h"
#include "piano/tables/voicing.h"

namespace ivorykit {
namespace {

// position bisects for the first element greater than x. On unsorted input the result follows the
// bisection path: for {3,1,2} and 2.5 the probes pass 1 and then 2, giving 3. NaN compares false
// against every element and gives 0.
TEST(Position, FixedSearch) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> a;
    double x;
    std::size_t want;
  };
  const Case cases[] = {
      {{35, 61, 91, 124}, 20, 0},
      {{35, 61, 91, 124}, 35, 1},
      {{35, 61, 91, 124}, 48, 1},
      {{35, 61, 91, 124}, 61, 2},
      {{35, 61, 91, 124}, 124, 4},
      {{35, 61, 91, 124}, 1e9, 4},
      {{35, 61, 91, 124}, nan, 0},
      {{5}, 4, 0},
      {{5}, 5, 1},
      {{1, 1, 1}, 1, 3},
      {{3, 1, 2}, 2.5, 3},
      {{3, 1, 2}, 3, 3},
      {{3, 1, 2}, 1.5, 2},
      {{-INFINITY, 0, INFINITY}, INFINITY, 3},
  };
  for (const Case& c : cases) EXPECT_EQ(tables::position(c.a, c.x), c.want) << c.x;
}

TEST(Position, FractionAndLerpStayFinite) {
  // fraction is (x - a) / (b - a): (48 - 35) / 26 = 0.5. A zero span gives 0 instead of NaN, and
  // (0 - 6) / (1 - 6) = 1.2 is clamped to 1.
  EXPECT_EQ(tables::fraction(48, 35, 61), 0.5);
  EXPECT_EQ(tables::fraction(5, 5, 5), 0.0);
  EXPECT_EQ(tables::fraction(0, 6, 1), 1.0);
  EXPECT_EQ(tables::fraction(5, 5, 5), 0.0);
  EXPECT_EQ(tables::lerp(-1e308, 1.7e308, 0.0), -1e308);
  // The result stays finite even though b - a would overflow to infinity.
  EXPECT_TRUE(std::isfinite(tables::lerp(-1.7e308, 1.7e308, 0.5)));
  EXPECT_EQ(tables::lerp(2, 4, 0.25), 2.5);
}

// A regulation text with one velocity layer and its 88 rows.
std::string regulation(const std::string& head, const std::string& tail = "") {
  // Builds the 88 rows of a single [1], one per key, to match the single velocity. head goes
  // before velocities and tail after db.
  std::string rows;
  for (int i = 0; i < 88; ++i) rows += std::string(i ? "," : "") + "[1]";
  return "{" + head + "\"velocities\":[35],\"db\":[" + rows + "]" + tail + "}";
}

TEST(StrictJson, WhatFailsAndWhatIsIgnored) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads; else a part of the message
  };
  // Repeated fields inside ignored or unknown members are accepted, while a repeated known field
  // fails. A repeated velocities field is reported as a duplicate even when the repeat has the
  // wrong type. Trailing whitespace reads, but any trailing text, comment or trailing comma fails.
  // A well-formed text with an empty db still fails the 88-key shape check.
  const Case cases[] = {
      {regulation(""), ""},
      {regulation("") + "  \n\t", ""},
      {regulation("", ",\"source\":{\"db\":1,\"db\":2,\"x\":[null]}"), ""},
      {regulation("\"extra\":null,\"extra\":[1,{}],"), ""},
      {regulation("\"velocities\":[35],"), "duplicate field `velocities`"},
      {regulation("") + " {}", "parse error"},
      {regulation("") + "x", "parse error"},
      {regulation("", ",\"velocities\":[1e999]"), "number overflow"},
      {regulation("\"velocities\":\"35\",", ""), "duplicate field `velocities`"},
      {"{\"velocities\":[35],\"db\":[" + std::string("[null]") + "]}",
       "invalid type: null, expected a number"},
      {"{\"velocities\":[\"35\"],\"db\":[]}", "invalid type: a string, expected a number"},
      {"{\"velocities\":null,\"db\":[]}", "invalid type: null, expected an array of numbers"},
      {"{\"db\":[]}", "missing field `velocities`"},
      {"[]", "invalid type: an array, expected an object"},
      {"", "parse error"},
      {"{\"velocities\":[35],\"db\":[]} // note", "parse error"},
      {"{\"velocities\":[35],\"db\":[],}", "parse error"},
      {"{\"velocities\":[35],\"db\":[]}",
       "regulation table: 88 keys of one value per velocity expected"},
  };
  for (const Case& c : cases) {
    auto r = regulate::Regulation::parse(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text.substr(0, 80) << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text.substr(0, 80);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
  // 35 and 35.0 are the same value; integers too large for 64 bits still read as numbers.
  auto r = regulate::Regulation::parse(regulation("", ",\"huge\":123456789012345678901234567890"));
  ASSERT_TRUE(r.ok());
  auto a = regulate::Regulation::parse(regulation(""));
  std::string with_fraction = regulation("");
  with_fraction.replace(with_fraction.find("[35]"), 4, "[35.0]");
  EXPECT_EQ(regulate::Regulation::parse(with_fraction)->velocities, a->velocities);
}

TEST(StrictJson, KeyNumbers) {
  struct Case {
    const char* text;
    int want;  // -1: fails
    const char* error;
  };
  // Key numbers are unsigned decimal bytes. One leading plus sign and leading zeros are accepted;
  // a minus sign or any non-digit counts as an invalid digit, and anything above 255 is too large.
  // Error messages must match exactly.
  const Case cases[] = {{"60", 60, ""},
                        {"+60", 60, ""},
                        {"060", 60, ""},
                        {"255", 255, ""},
                        {"0", 0, ""},
                        {"256", -1, "number too large to fit in target type"},
                        {"99999999999999999999", -1, "number too large to fit in target type"},
                        {"", -1, "cannot parse integer from empty string"},
                        {"+", -1, "invalid digit found in string"},
                        {"-1", -1, "invalid digit found in string"},
                        {"A0", -1, "invalid digit found in string"},
                        {"6.0", -1, "invalid digit found in string"},
                        {"++6", -1, "invalid digit found in string"},
                        {"x60", -1, "invalid digit found in string"}};
  for (const Case& c : cases) {
    auto k = json::key_number(c.text);
    if (c.want >= 0) {
      ASSERT_TRUE(k.ok()) << c.text;
      EXPECT_EQ(*k, c.want);
    } else {
      ASSERT_FALSE(k.ok()) << c.text;
      EXPECT_EQ(k.error(), c.error);
    }
  }
}

TEST(StrictJson, LaterNoteOfEqualKeyTextCounts) {
  // Two notes with the same key text leave one entry, and the later one wins: freq 200.
  const char* text = R"({"velocities":[50],"notes":{
    "60":{"freq":[100],"amp_db":[[-1]],"decay":[[null]]},
    "60":{"freq":[200],"amp_db":[[-2]],"decay":[[null]]}}})";
  auto v = voicing::Voicing::parse_with(text);
  ASSERT_TRUE(v.ok()) << v.error();
  ASSERT_EQ(v->notes.size(), 1u);
  EXPECT_EQ(v->notes[0].second.freq, std::vector<double>{200});
  // A known key twice inside a note entry fails.
  const char* twice = R"({"velocities":[50],"notes":{
    "60":{"freq":[100],"freq":[1],"amp_db":[[-1]],"decay":[[null]]}}})";
  auto t = voicing::Voicing::parse_with(twice);
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error(), "duplicate field `freq`");
}

}  // namespace
}  // namespace ivorykit
