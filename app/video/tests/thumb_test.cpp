// The Make video box's thumbnail: the cover size, the working copy's cap, the scheme under
// transparent pixels, and one making per picture, shape and scheme.
#include "app/video/hand/thumb.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/fake_imaging.h"
#include "app/video/imaging_files.h"
#include "app/video/palette/palette.h"
#include "testing/audio_test_files.h"
#include "testing/picture_files.h"

namespace fretverra::video::hand {
namespace {

std::filesystem::path folder() {
  auto d = std::filesystem::path(VERRA_BINARY_DIR) / "thumb_test_tmp";
  std::filesystem::create_directories(d);
  return d;
}

TEST(Thumb, CoverSizes) {
  EXPECT_EQ(cover(4000, 3000, 1920, 560), (std::pair<uint32_t, uint32_t>{1920, 1440}));
  EXPECT_EQ(cover(4000, 3000, 1080, 1188), (std::pair<uint32_t, uint32_t>{1584, 1188}));
  EXPECT_EQ(cover(100, 10, 1080, 1188), (std::pair<uint32_t, uint32_t>{11880, 1188}));
}

TEST(Thumb, TransparentPictureOnLightTakesTheSchemesColour) {
  const auto clear = folder() / "clear.png";
  testing::write_png(clear, 40, 20, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{0, 0, 0, 0}; });
  auto t = make_thumb(system_imaging(), clear, true, draw::ThemeName::Light);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->at(0.5, 0.5), (draw::Colour{233, 236, 240}));
  EXPECT_EQ(t->width, 1920u);
  EXPECT_EQ(t->height, 960u);
  EXPECT_EQ(t->scale, 1.0);
}

TEST(Thumb, LargePictureWorksAtTwelveMegapixels) {
  const auto big = folder() / "big.jpg";
  std::ofstream(big) << "fake 20000 200 0";  // a panorama: covering the tall area takes 141 MP
  imaging::FakeImaging fake([](uint32_t x, uint32_t) {
    return x < 10000 ? std::array<uint8_t, 4>{240, 140, 20, 255} : std::array<uint8_t, 4>{30, 30, 30, 255};
  });
  auto t = make_thumb(fake, big, false, draw::ThemeName::Verra);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_LT(t->scale, 1.0);
  EXPECT_LE(double(t->work_width) * t->work_height, THUMB_MOST_PIXELS * 1.001);
  EXPECT_EQ(t->height, 1188u);  // the cover of the working copy
  // The first picture's note colour is its vivid one.
  const draw::Colour vivid = palette::vivid(t->small.rgb);
  EXPECT_GT(vivid[0], vivid[2]);
}

TEST(Thumb, MadeOncePerPictureShapeAndScheme) {
  const auto p = folder() / "once.png";
  testing::write_png(p, 16, 16, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{10, 200, 30, 255}; });
  std::optional<Thumb> kept;
  auto a = thumb_for(kept, system_imaging(), p, true, draw::ThemeName::Verra);
  ASSERT_TRUE(a.ok());
  auto b = thumb_for(kept, system_imaging(), p, true, draw::ThemeName::Verra);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);  // the same one, not made again
  auto c = thumb_for(kept, system_imaging(), p, false, draw::ThemeName::Verra);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(kept->wide);
  auto gone = thumb_for(kept, system_imaging(), folder() / "missing.png", false, draw::ThemeName::Verra);
  EXPECT_FALSE(gone.ok());
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace fretverra::video::hand
