// The Make video box's thumbnail: the cover size, the working copy's cap, the scheme under
// transparent pixels, and one making per picture, shape and scheme.
#include "app/video/hand/thumb.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/fake_imaging.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/backdrop/upright.h"
#include "app/video/imaging_files.h"
#include "app/video/palette/palette.h"
#include "testing/audio_test_files.h"
#include "testing/picture_files.h"

namespace fretverra::video::hand {
namespace {

// Each test shares this folder under the build directory; create_directories leaves an existing
// one as it is, so calling this again is harmless.
std::filesystem::path folder() {
  auto d = std::filesystem::path(VERRA_BINARY_DIR) / "thumb_test_tmp";
  std::filesystem::create_directories(d);
  return d;
}

// cover scales by the larger of the two ratios, so both sides reach the area. 4000×3000 into
// 1920×560 takes 1920/4000 = 0.48 over 560/3000, giving 1920×1440; 100×10 into 1080×1188 takes
// 1188/10 = 118.8, giving 11880×1188.
TEST(Thumb, CoverSizes) {
  EXPECT_EQ(cover(4000, 3000, 1920, 560), (std::pair<uint32_t, uint32_t>{1920, 1440}));
  EXPECT_EQ(cover(4000, 3000, 1080, 1188), (std::pair<uint32_t, uint32_t>{1584, 1188}));
  EXPECT_EQ(cover(100, 10, 1080, 1188), (std::pair<uint32_t, uint32_t>{11880, 1188}));
}

// Every pixel is fully transparent, so the middle of the thumbnail shows only the Light scheme's
// colour underneath; a wide request gives a 1920×960 result at full scale.
TEST(Thumb, TransparentPictureOnLightTakesTheSchemesColour) {
  const auto clear = folder() / "clear.png";
  testing::write_png(clear, 40, 20, [](uint32_t, uint32_t) {
    return std::array<uint8_t, 4>{0, 0, 0, 0};
  });
  auto t = make_thumb(system_imaging(), clear, true, draw::ThemeName::Light);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_EQ(t->at(0.5, 0.5), (draw::Colour{233, 236, 240}));
  EXPECT_EQ(t->width, 1920u);
  EXPECT_EQ(t->height, 960u);
  EXPECT_EQ(t->scale, 1.0);
}

// Covering 1080×1188 scales 20000×200 by 5.94, to 118800×1188. The working copy is therefore
// capped below that, which forces the scale under 1, while the cover height stays 1188.
TEST(Thumb, LargePictureWorksAtTwelveMegapixels) {
  const auto big = folder() / "big.jpg";
  std::ofstream(big) << "fake 20000 200 0";  // a panorama: covering the tall area takes 141 MP
  imaging::FakeImaging fake([](uint32_t x, uint32_t) {
    return x < 10000 ? std::array<uint8_t, 4>{240, 140, 20, 255}
                     : std::array<uint8_t, 4>{30, 30, 30, 255};
  });
  auto t = make_thumb(fake, big, false, draw::ThemeName::Verra);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_LT(t->scale, 1.0);
  EXPECT_LE(double(t->work_width) * t->work_height, THUMB_MOST_PIXELS * 1.001);
  EXPECT_EQ(t->height, 1188u);  // the cover of the working copy
  // The first picture's note colour is its vivid one.
  const draw::Colour vivid = palette::vivid(t->small.rgb);
  // The left half's pixels have far more red than blue, so the vivid colour keeps red above blue.
  EXPECT_GT(vivid[0], vivid[2]);
}

// The fake imaging layer, counting the decodes of its pictures.
class CountedImaging final : public imaging::Imaging {
 public:
  explicit CountedImaging(imaging::FakeImaging::Pixel pixel) : fake_(std::move(pixel)) {}
  // Wraps each decoder that the fake opens, so every decoder shares this object's counter.
  verra::Result<std::unique_ptr<imaging::Decoder>> open(int fd,
                                                        imaging::Format format) const override {
    auto inner = fake_.open(fd, format);
    if (!inner) return verra::err(inner.error());
    return std::unique_ptr<imaging::Decoder>(new Counted(std::move(*inner), decodes));
  }
  // Mutable because open() is const. Each Counted holds a reference to it, so this object must
  // outlive its decoders.
  mutable int decodes = 0;

 private:
  // Only decode() counts; reading the header does not, so opening a picture to learn its size
  // costs no decode.
  class Counted final : public imaging::Decoder {
   public:
    Counted(std::unique_ptr<imaging::Decoder> inner, int& count)
        : inner_(std::move(inner)), count_(count) {}
    imaging::Header header() const override { return inner_->header(); }
    verra::Result<void> decode(uint32_t w, uint32_t h,
                               const std::function<void(uint32_t, uint32_t)>& size,
                               const std::function<void(uint32_t, const uint8_t*)>& row) override {
      ++count_;
      return inner_->decode(w, h, size, row);
    }

   private:
    std::unique_ptr<imaging::Decoder> inner_;
    int& count_;
  };
  imaging::FakeImaging fake_;
};

TEST(Thumb, OneDecodeMakesTheWorkingAndTheSmallCopy) {
  // A turned picture (EXIF 6) with detail in both directions and some transparency.
  const auto p = folder() / "turned.jpg";
  // Stored as 120×400 with EXIF orientation 6, so it is 400×120 upright. Its first 40 stored rows
  // have alpha 128, and each colour channel is scaled by the alpha.
  std::ofstream(p) << "fake 120 400 6";  // 400 × 120 upright: about the wide area's shape
  CountedImaging counted([](uint32_t x, uint32_t y) {
    const auto a = static_cast<uint8_t>(y < 40 ? 128 : 255);
    return std::array<uint8_t, 4>{static_cast<uint8_t>((x * 7 % 256) * a / 255),
                                  static_cast<uint8_t>((y * 5 % 256) * a / 255),
                                  static_cast<uint8_t>(((x ^ y) & 0xFF) * a / 255), a};
  });
  auto t = make_thumb(counted, p, true, draw::ThemeName::Warm);
  ASSERT_TRUE(t.ok()) << t.error();
  // Checked before the test's own calls below, each of which decodes again.
  EXPECT_EQ(counted.decodes, 1);
  // Each copy is the one its own decode makes, byte for byte.
  auto small = small_picture(p, counted);
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(t->small.width, small->width);
  EXPECT_EQ(t->small.height, small->height);
  EXPECT_EQ(t->small.rgb, small->rgb);
  auto opened = backdrop::open(counted, p);
  ASSERT_TRUE(opened.ok()) << opened.error();
  // Rebuilding the working copy at its recorded size with a full crop, then laying it over the
  // Warm background, must match t->work exactly.
  auto work = backdrop::upright_scaled(*opened, t->work_width, t->work_height, 0, 0, t->work_width,
                                       t->work_height);
  ASSERT_TRUE(work.ok()) << work.error();
  EXPECT_EQ(t->work, backdrop::over(*work, scheme_background(draw::ThemeName::Warm)));
}

// `kept` holds the last thumbnail; thumb_for reuses it when the picture, shape and scheme match.
TEST(Thumb, MadeOncePerPictureShapeAndScheme) {
  const auto p = folder() / "once.png";
  testing::write_png(p, 16, 16, [](uint32_t, uint32_t) {
    return std::array<uint8_t, 4>{10, 200, 30, 255};
  });
  std::optional<Thumb> kept;
  auto a = thumb_for(kept, system_imaging(), p, true, draw::ThemeName::Verra);
  ASSERT_TRUE(a.ok());
  auto b = thumb_for(kept, system_imaging(), p, true, draw::ThemeName::Verra);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);  // the same one, not made again
  // A different shape makes a new thumbnail and replaces the kept one.
  auto c = thumb_for(kept, system_imaging(), p, false, draw::ThemeName::Verra);
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(kept->wide);
  // A failed making leaves nothing kept, so a stale thumbnail cannot outlive its picture.
  auto gone =
      thumb_for(kept, system_imaging(), folder() / "missing.png", false, draw::ThemeName::Verra);
  EXPECT_FALSE(gone.ok());
  EXPECT_FALSE(kept);
}

}  // namespace
}  // namespace fretverra::video::hand
