// Picture colour: CIELAB to sRGB, the vivid colour of test pictures and its fall-back, and the
// small upright copy of a photo at the box's sizes.
#include <gtest/gtest.h>

#include <cmath>

#include "app/fake_imaging.h"
#include "app/video/hand/picture_colour.h"
#include "app/video/palette/palette.h"
#include "testing/audio_test_files.h"
#include "testing/picture_files.h"

namespace fretverra::video {
namespace {

using draw::Colour;

TEST(Palette, RgbFromLab) {
  EXPECT_EQ(palette::rgb(100, 0, 0), (Colour{255, 255, 255}));
  EXPECT_EQ(palette::rgb(0, 0, 0), (Colour{0, 0, 0}));
  EXPECT_EQ(palette::rgb(50, 120, 0), std::nullopt);
  // Mid grey: L 53.39 is about sRGB 128.
  const auto grey = palette::rgb(53.389, 0, 0);
  ASSERT_TRUE(grey);
  EXPECT_NEAR((*grey)[0], 128, 1);
  EXPECT_EQ((*grey)[0], (*grey)[2]);
}

// The Lab lightness and chroma of an sRGB colour, for checking answers.
std::pair<double, double> lightness_chroma(Colour c) {
  const auto lin = [](double v) {
    v /= 255;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  const double R = lin(c[0]), G = lin(c[1]), B = lin(c[2]);
  const double X = (0.4124564 * R + 0.3575761 * G + 0.1804375 * B) / 0.95047;
  const double Y = 0.2126729 * R + 0.7151522 * G + 0.0721750 * B;
  const double Z = (0.0193339 * R + 0.1191920 * G + 0.9503041 * B) / 1.08883;
  const auto f = [](double t) {
    return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
  };
  const double a = 500 * (f(X) - f(Y)), b = 200 * (f(Y) - f(Z));
  return {116 * f(Y) - 16, std::hypot(a, b)};
}

std::vector<uint8_t> picture(std::size_t n, std::size_t red, Colour base, Colour spot) {
  std::vector<uint8_t> px;
  for (std::size_t i = 0; i < n; ++i) {
    const Colour& c = i % 100 < red ? spot : base;
    px.insert(px.end(), c.begin(), c.end());
  }
  return px;
}

TEST(Palette, VividColours) {
  const Colour fallback{0x89, 0x92, 0x99};
  EXPECT_EQ(palette::vivid({}), fallback);
  EXPECT_EQ(palette::vivid(picture(20000, 0, {120, 120, 120}, {})), fallback);
  // 1 % bright red on grey: no family of 2 %.
  EXPECT_EQ(palette::vivid(picture(20000, 1, {120, 120, 120}, {230, 20, 20})), fallback);
  // 5 % red: that red, lightness brought into 45 .. 65, chroma at least 60.
  const Colour red = palette::vivid(picture(20000, 5, {120, 120, 120}, {230, 20, 20}));
  EXPECT_NE(red, fallback);
  EXPECT_GT(red[0], 150);
  EXPECT_LT(red[1], 80);
  const auto [L, C] = lightness_chroma(red);
  EXPECT_GE(L, 44.5);
  EXPECT_LE(L, 65.5);
  EXPECT_GE(C, 59.0);
  // A pale colour is made vivid: its chroma raised towards 60, as far as sRGB allows.
  const Colour pale = palette::vivid(picture(20000, 50, {128, 128, 128}, {150, 170, 200}));
  EXPECT_GT(lightness_chroma(pale).second, 2 * lightness_chroma({150, 170, 200}).second);
  // Large pictures are sampled, not read whole: the same answer for a picture repeated.
  EXPECT_EQ(palette::vivid(picture(400000, 5, {120, 120, 120}, {230, 20, 20})), red);
}

class SmallPicture : public audio_tests::ScratchFolder {};

TEST_F(SmallPicture, SizesAndColour) {
  const imaging::FakeImaging fake([](uint32_t x, uint32_t) {
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x % 256), 40, 200, 255};
  });
  struct Case {
    const char* header;
    uint32_t w, h;
  } cases[] = {{"fake 1000 500 1", 480, 240}, {"fake 2000 100 1", 560, 28},
               {"fake 100 100 1", 240, 240},  {"fake 600 400 6", 160, 240},
               {"fake 600 400 8", 160, 240},  {"fake 4000 1 1", 560, 1}};
  for (const Case& c : cases) {
    const auto p = dir / "p.jpg";
    testing::put_bytes(p, testing::Bytes(c.header, c.header + std::strlen(c.header)));
    verra::Result<hand::SmallPicture> s = hand::small_picture(p, fake);
    ASSERT_TRUE(s.ok()) << s.error();
    EXPECT_EQ(s->width, c.w) << c.header;
    EXPECT_EQ(s->height, c.h) << c.header;
    EXPECT_EQ(s->rgb.size(), std::size_t(c.w) * c.h * 3);
  }
  // Transparent areas take the dark background; a real photo gives its colour.
  const auto clear = dir / "clear.png";
  testing::write_png(clear, 20, 10, [](uint32_t, uint32_t) {
    return std::array<uint8_t, 4>{0, 0, 0, 0};
  });
  verra::Result<hand::SmallPicture> s = hand::small_picture(clear);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->rgb[0], 15);
  EXPECT_EQ(s->rgb[1], 17);
  EXPECT_EQ(s->rgb[2], 21);
  const auto orange = dir / "orange.jpg";
  testing::write_jpeg(orange, 300, 200, [](uint32_t x, uint32_t) {
    return x < 100 ? std::array<uint8_t, 4>{240, 140, 20, 255}
                   : std::array<uint8_t, 4>{30, 30, 30, 255};
  });
  verra::Result<Colour> c = hand::picture_colour(orange);
  ASSERT_TRUE(c.ok());
  EXPECT_GT((*c)[0], (*c)[1]);
  EXPECT_GT((*c)[1], (*c)[2]);
  verra::Result<Colour> none = hand::picture_colour(dir / "none.gif");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(),
            "The background picture none.gif couldn't be read. Choose a JPEG or PNG photo.");
}

}  // namespace
}  // namespace fretverra::video
