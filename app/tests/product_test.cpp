// The product records and the once-only cell that picks one for the process.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/product.h"
#include "engine/params.h"
#include "testing/in_child.h"

namespace fretverra::product {
namespace {

using fretverra_core::params::Params;
using fretverra_core::params::PARAMS;

// The product cell is process-wide: tests that set it do so in a child process (IN_CHILD).

TEST(Product, UnsetCellReadsAsTheGuitar) {
  IN_CHILD({
    EXPECT_EQ(CURRENT.get(), nullptr);
    const Product& p = current();
    EXPECT_EQ(&p, &GUITAR);
    EXPECT_EQ(p.name, "FretVerra");
    EXPECT_EQ(p.osc_port, 9313);
    EXPECT_EQ(p.default_preset, "Session Acoustic Guitar");
    EXPECT_EQ(p.base_overrides.size(), 19u);
  });
}

TEST(Product, FirstSetStays) {
  IN_CHILD({
    EXPECT_TRUE(CURRENT.set(BASS));
    EXPECT_FALSE(CURRENT.set(GUITAR));
    EXPECT_FALSE(CURRENT.set(BASS));
    EXPECT_EQ(&current(), &BASS);
    EXPECT_EQ(current().name, "LowVerra");
    EXPECT_EQ(current().osc_port, 9314);
  });
}

TEST(Product, RecordsHoldTheirTexts) {
  EXPECT_EQ(BASS.about,
            "LowVerra is a modeled bass, made from the physics of plucked strings: choose a "
            "preset, or shape it with the sliders.");
  EXPECT_EQ(GUITAR.about,
            "FretVerra is a modeled guitar, made from the physics of plucked strings and the "
            "guitar's body: choose a preset, or shape it with the sliders.");
  EXPECT_EQ(BASS.default_preset, "Session Electric Bass");
  EXPECT_EQ(BASS.default_description,
            "An electric bass that sits in any mix: round and solid, played with the fingers, the "
            "tone a little down");
  EXPECT_EQ(GUITAR.default_description,
            "A steel-string acoustic that fits anywhere: clear and balanced, a warm body under "
            "bright strings, strummed or picked");
  EXPECT_TRUE(BASS.help_address.starts_with("https://"));
  EXPECT_TRUE(BASS.help_address.ends_with("/help/lowverra/"));
  EXPECT_TRUE(GUITAR.help_address.ends_with("/help/fretverra/"));
  EXPECT_EQ(BASS.help_address.substr(0, BASS.help_address.size() - 15),
            GUITAR.help_address.substr(0, GUITAR.help_address.size() - 16));
}

TEST(Product, OverridesMatchTranscription) {
  const std::vector<Override> bass = {
      {"pluck_vary", 0.2},     {"string_count", 4},       {"string_low", 28},
      {"string_third", 0},     {"string_sustain", 28.95}, {"string_hf", 103},
      {"string_stiffness", 10}, {"pluck_point", 0.23},    {"pluck_soft", 0.936},
      {"pickup_point", 0.12},  {"pickup_hz", 2837},       {"pickup_q", 2.08},
      {"pickup_tone", 0.072},  {"pitch_glide", 8},        {"string_wound", 10},
      {"string_scale", 0.77},  {"pluck_dynamics", 0.6},   {"pick_attack", 3},
      {"pick_attack_ms", 130}, {"pluck_place_vary", 0.012}, {"pluck_spread", 0.03},
      {"pickup_aperture", 0.012}, {"held_cents", 6},      {"held_time", 0.2},
      {"held_level_db", 11},   {"gain", 3.8}};
  const std::vector<Override> guitar = {
      {"pluck_vary", 0.2},          {"pickup_mix", 0},           {"body_mix", 1},
      {"string_hf", 1000},          {"string_sustain", 12},      {"string_plain_sustain", 1.33},
      {"string_plain_hf", 100000},  {"string_plain_knee", 3000}, {"string_life", 1},
      {"body_radiate", 8},          {"pluck_point", 0.065},      {"string_stiffness", 4},
      {"pluck_soft", 0.45},         {"gain", -1.4},              {"pick_attack", 3},
      {"pick_attack_hz", 7000},     {"pick_attack_ms", 100},     {"pluck_place_vary", 0.012},
      {"pluck_spread", 0.03}};
  EXPECT_EQ(std::vector<Override>(BASS.base_overrides.begin(), BASS.base_overrides.end()), bass);
  EXPECT_EQ(std::vector<Override>(GUITAR.base_overrides.begin(), GUITAR.base_overrides.end()),
            guitar);
}

TEST(Product, EveryOverrideIsARowWithinRange) {
  for (const Product* product : {&BASS, &GUITAR}) {
    Params p;
    for (const auto& [name, value] : product->base_overrides) {
      auto i = Params::index(name);
      ASSERT_TRUE(i) << name;
      EXPECT_EQ(PARAMS[*i].name, name) << "an override names its row, not an alias";
      verra::Status s = p.set(name, value);
      EXPECT_TRUE(s.ok()) << product->name << ": " << s.error();
    }
  }
}

TEST(Product, BassOverridesFormTheBaseSound) {
  IN_CHILD({
    CURRENT.set(BASS);
    Params p;
    for (const auto& [name, value] : current().base_overrides) (void)p.set(name, value);
    EXPECT_EQ(p.get("string_count"), 4.0);
    EXPECT_EQ(p.get("string_low"), 28.0);
    EXPECT_EQ(p.get("gain"), 3.8);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < p.values.size(); ++i) {
      bool overridden = false;
      for (const auto& o : current().base_overrides) overridden |= o.first == PARAMS[i].name;
      if (!overridden) {
        EXPECT_EQ(p.values[i], PARAMS[i].default_) << PARAMS[i].name;
      }
      changed += overridden;
    }
    EXPECT_EQ(changed, 26u);
  });
}

struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
  bool ends = false;
};

PngHeader read_header(std::span<const unsigned char> png) {
  PngHeader h;
  static const unsigned char SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 33 || std::memcmp(png.data(), SIG, 8) != 0) return h;
  if (std::memcmp(png.data() + 12, "IHDR", 4) != 0) return h;
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
           std::uint32_t(png[at + 2]) << 8 | std::uint32_t(png[at + 3]);
  };
  h.width = be32(16);
  h.height = be32(20);
  h.depth = png[24];
  h.colour = png[25];
  h.ends = std::memcmp(png.data() + png.size() - 8, "IEND", 4) == 0;
  return h;
}

TEST(Product, ImagesHaveTheirSizesAndFormats) {
  struct Case {
    std::span<const unsigned char> png;
    std::uint32_t width, height;
    int colour;  // 6 = RGBA, 2 = RGB
  } cases[] = {
      {BASS.icon_png, 256, 256, 6},
      {GUITAR.icon_png, 256, 256, 6},
      {BASS.picture_png, 2080, 756, 2},
      {GUITAR.picture_png, 2079, 756, 2},
  };
  for (const Case& c : cases) {
    PngHeader h = read_header(c.png);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.colour, c.colour);
    EXPECT_TRUE(h.ends);
  }
  EXPECT_NE(BASS.icon_png.data(), GUITAR.icon_png.data());
}

}  // namespace
}  // namespace fretverra::product
