// The product records and the once-only cell that picks one for the process.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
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
  // Checks the two product records and the once-only cell that picks the process's product. An
  // unset cell reads as the guitar, the first set wins, and each record holds its texts, base
  // overrides and images. The overrides are checked against the parameter table, and also by
  // applying them to a fresh Params. A small PNG header reader checks the sizes and formats of the
  // embedded images. Tests that set the cell run in a child process, since the cell cannot be
  // reset.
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

// set returns true only the first time; any later set, even of the same product, returns false and
// leaves the first choice in place.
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
  // The two help addresses share everything before their product-specific tail: 15 is the length
  // of "/help/lowverra/" and 16 the length of "/help/fretverra/".
  EXPECT_EQ(BASS.help_address.substr(0, BASS.help_address.size() - 15),
            GUITAR.help_address.substr(0, GUITAR.help_address.size() - 16));
}

// Every override names a row by its own name (not an alias), holds a value within the row's range
// that the set accepts, and names a row no other override of the product names.
TEST(Product, EveryOverrideIsARowWithinRangeOnce) {
  // An override must name its row directly (the row's own name is compared with the name looked
  // up, so an alias fails), appear only once per product, be finite, lie in the row's range and be
  // accepted by Params::set.
  for (const Product* product : {&BASS, &GUITAR}) {
    Params p;
    std::set<std::string_view> named;
    for (const auto& [name, value] : product->base_overrides) {
      auto i = Params::index(name);
      ASSERT_TRUE(i) << product->name << ": " << name;
      EXPECT_EQ(PARAMS[*i].name, name) << "an override names its row, not an alias";
      EXPECT_TRUE(named.insert(name).second) << product->name << ": " << name << " twice";
      EXPECT_TRUE(std::isfinite(value)) << product->name << ": " << name;
      EXPECT_GE(value, PARAMS[*i].min) << product->name << ": " << name;
      EXPECT_LE(value, PARAMS[*i].max) << product->name << ": " << name;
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
      // A row counts as overridden if any override names it. Rows that are not overridden keep
      // their table default, and the bass overrides touch 26 rows in all.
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

// These fields are read from the IHDR chunk, and all of them stay zero or false when the bytes are
// not a PNG.
struct PngHeader {
  std::uint32_t width = 0, height = 0;
  int depth = 0, colour = 0;
  bool ends = false;
};

PngHeader read_header(std::span<const unsigned char> png) {
  PngHeader h;
  static const unsigned char SIG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // 33 bytes is the least that can hold the 8-byte signature and a whole IHDR chunk (4 length, 4
  // type, 13 data, 4 CRC). Shorter input, or input without the signature, returns the zeroed
  // header.
  if (png.size() < 33 || std::memcmp(png.data(), SIG, 8) != 0) return h;
  // The chunk type follows the 4-byte length at offset 8, so a first chunk other than IHDR also
  // gives the zeroed header.
  if (std::memcmp(png.data() + 12, "IHDR", 4) != 0) return h;
  // PNG stores integers big-endian: the bytes 00 00 01 00 give 256.
  auto be32 = [&](std::size_t at) {
    return std::uint32_t(png[at]) << 24 | std::uint32_t(png[at + 1]) << 16 |
           std::uint32_t(png[at + 2]) << 8 | std::uint32_t(png[at + 3]);
  };
  h.width = be32(16);
  h.height = be32(20);
  h.depth = png[24];
  h.colour = png[25];
  // The last 12 bytes of the file are the IEND chunk, and its type sits 8 bytes from the end, just
  // before the 4-byte CRC.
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
  // The two icons are separate byte arrays, not one shared image.
  EXPECT_NE(BASS.icon_png.data(), GUITAR.icon_png.data());
}

}  // namespace
}  // namespace fretverra::product
