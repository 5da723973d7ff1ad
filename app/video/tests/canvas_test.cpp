// The video's canvas and text: rounded rectangles row by row, the box blur, faces chosen per
// character, shrinking and cutting texts, and drawn text inside its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/video/backdrop/blur.h"
#include "app/video/draw/picture.h"
#include "app/video/text/fonts.h"

namespace fretverra::video {
namespace {

using draw::Colour;
using draw::Picture;

constexpr Colour BLACK{0, 0, 0}, RED{255, 0, 0};

// The covered columns of one row, or (-1, -1) when none.
std::pair<long, long> span_of(const Picture& p, std::size_t y) {
  long a = -1, b = -1;
  for (std::size_t x = 0; x < p.width; ++x) {
    if (p.data[(y * p.width + x) * 3] == 255) {
      if (a < 0) a = static_cast<long>(x);
      b = static_cast<long>(x);
    }
  }
  return {a, b};
}

TEST(Picture, MakeAndRoundedRows) {
  Picture two = Picture::make(2, 1, {1, 2, 3});
  EXPECT_EQ(two.data, (std::vector<uint8_t>{1, 2, 3, 1, 2, 3}));

  Picture p = Picture::make(40, 40, BLACK);
  p.rounded(10, 10, 29, 29, 6, RED);
  const int insets[] = {4, 2, 1, 1, 0, 0};
  for (int j = 0; j < 6; ++j) {
    EXPECT_EQ(span_of(p, 10 + j), std::make_pair(10L + insets[j], 29L - insets[j])) << j;
    EXPECT_EQ(span_of(p, 29 - j), std::make_pair(10L + insets[j], 29L - insets[j])) << j;
  }
  for (int y = 16; y <= 23; ++y) EXPECT_EQ(span_of(p, y), std::make_pair(10L, 29L));
  EXPECT_EQ(span_of(p, 9).first, -1);
  EXPECT_EQ(span_of(p, 30).first, -1);
}

TEST(Picture, RoundedEdgeCases) {
  Picture p = Picture::make(20, 20, BLACK);
  p.rounded(8, 3, 2, 9, 6, RED);      // x1 < x0
  p.rounded(-30, 3, -10, 9, 2, RED);  // left of the picture
  EXPECT_EQ(p.data, Picture::make(20, 20, BLACK).data);
  p.rounded(2, 5, 12, 5, 6, RED);  // one row: r = 0.5, no inset
  EXPECT_EQ(span_of(p, 5), std::make_pair(2L, 12L));
  Picture q = Picture::make(20, 20, BLACK);
  q.rounded(-5, -5, 25, 30, 3, RED);  // clipped on every side
  EXPECT_EQ(span_of(q, 0), std::make_pair(0L, 19L));
  // A radius above half the width is half the width: a 4-wide bar gets a round end of r = 2.
  Picture r = Picture::make(20, 20, BLACK);
  r.rounded(5, 2, 8, 15, 50, RED);
  EXPECT_EQ(span_of(r, 2), std::make_pair(6L, 7L));
  EXPECT_EQ(span_of(r, 4), std::make_pair(5L, 8L));
}

TEST(Blur, BoxPasses) {
  uint8_t one[3] = {200, 100, 50};
  backdrop::blur(one, 1, 1, 3, 3, 2);
  EXPECT_EQ(one[0], 200);
  EXPECT_EQ(one[2], 50);

  std::vector<uint8_t> line(11 * 3, 0);
  line[5 * 3] = 250;
  backdrop::blur(line.data(), 11, 1, 0, 3, 2);
  for (int i = 0; i < 11; ++i) EXPECT_EQ(line[i * 3], (i >= 3 && i <= 7) ? 50 : 0) << i;

  // Columns of a 2 × 3 picture: a lone bright pixel spreads down its own column only.
  std::vector<uint8_t> pic(2 * 3 * 3, 0);
  pic[(1 * 2 + 0) * 3] = 90;
  backdrop::blur(pic.data(), 3, 2, 3, 2 * 3, 1);
  EXPECT_EQ(pic[(0 * 2 + 0) * 3], 30);
  EXPECT_EQ(pic[(2 * 2 + 0) * 3], 30);
  EXPECT_EQ(pic[(1 * 2 + 1) * 3], 0);
}

class FontsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fonts_ = new text::Fonts(text::Fonts::make()); }
  static void TearDownTestSuite() { delete fonts_; }
  static text::Fonts* fonts_;
};
text::Fonts* FontsTest::fonts_ = nullptr;

TEST_F(FontsTest, AdvancesAreWholePixelsAndEmptyTextIsNothing) {
  const auto adv = fonts_->advances("Aa b", true, 33.0f);
  ASSERT_EQ(adv.size(), 4u);
  for (const auto& [c, a] : adv) {
    EXPECT_EQ(a, std::round(a));
    EXPECT_GT(a, 0.0f);
  }
  EXPECT_TRUE(fonts_->advances("", false, 40).empty());
  EXPECT_EQ(fonts_->fit("", false, 84, 56, 10), std::make_pair(std::string(), 84.0f));
  // Bold is wider than semibold for the same text.
  EXPECT_GT(fonts_->width("Song title", true, 60), fonts_->width("Song title", false, 60));
}

TEST_F(FontsTest, FaceChoice) {
  // A symbol Manrope lacks comes from the fallback, and is measured there.
  const char32_t arrow = U'\u266A';  // a musical note sign
  const auto [f, g] = fonts_->face(false, arrow);
  EXPECT_FALSE(fonts_->is_builtin(f));
  EXPECT_NE(g, 0u);
  text::Fonts bare = text::Fonts::without_fallbacks();
  const auto [bf, bg] = bare.face(false, arrow);
  EXPECT_TRUE(bare.is_builtin(bf));
  EXPECT_EQ(bg, 0u);
  // Tabs and line breaks never use the fallback, which has glyphs for them.
  for (char32_t c : {U'\t', U'\n'}) {
    const auto [wf, wg] = fonts_->face(true, c);
    EXPECT_TRUE(fonts_->is_builtin(wf));
    EXPECT_EQ(wg, 0u);
  }
  EXPECT_EQ(fonts_->advances("\t", false, 40)[0].second, bare.advances("\t", false, 40)[0].second);
}

TEST_F(FontsTest, FitShrinksThenCuts) {
  const std::string t = "Nocturne in the evening";
  const float at84 = fonts_->width(t, true, 84);
  EXPECT_EQ(fonts_->fit(t, true, 84, 56, at84), std::make_pair(t, 84.0f));
  // Between the widths at 70 and 72: the size steps 84, 82, ... down to 70.
  const float w = fonts_->width(t, true, 70);
  ASSERT_LT(w, fonts_->width(t, true, 72));
  EXPECT_EQ(fonts_->fit(t, true, 84, 56, w), std::make_pair(t, 70.0f));
  // Too wide at the minimum: tried down to 58, measured at 56 last, then cut.
  const float narrow = fonts_->width(t, true, 56) - 1;
  const auto [cut, size] = fonts_->fit(t, true, 84, 56, narrow);
  EXPECT_EQ(size, 56.0f);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
  EXPECT_LE(fonts_->width(cut, true, 56), narrow);
  // The cut removes blanks before the ellipsis: "in …" never happens.
  EXPECT_NE(cut[cut.size() - 4], ' ');
  // Same start and minimum never shrinks; nothing fits → only the ellipsis.
  EXPECT_EQ(fonts_->fit(t, false, 34, 34, 40).second, 34.0f);
  EXPECT_EQ(fonts_->fit(t, false, 34, 34, 1).first, "\xE2\x80\xA6");
}

TEST_F(FontsTest, DrawStaysInItsBox) {
  Picture p = Picture::make(200, 60, BLACK);
  fonts_->draw(p.data, p.width, "Hi", true, 40, 100, 45, true, RED);
  long minx = 999, maxx = -1, miny = 999, maxy = -1;
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x)
      if (p.data[(y * p.width + x) * 3] > 0) {
        minx = std::min<long>(minx, x), maxx = std::max<long>(maxx, x);
        miny = std::min<long>(miny, y), maxy = std::max<long>(maxy, y);
        EXPECT_EQ(p.data[(y * p.width + x) * 3 + 1], 0);
      }
  const float w = fonts_->width("Hi", true, 40);
  EXPECT_GE(minx, 100 - w / 2 - 1);
  EXPECT_LE(maxx, 100 + w / 2 + 1);
  EXPECT_LE(maxy, 45);       // nothing of "Hi" below the baseline
  EXPECT_GE(miny, 45 - 40);  // capitals lie within an em above it
  EXPECT_GT(maxx - minx, 20);
  // Fully covered pixels take the colour exactly.
  EXPECT_TRUE(std::find(p.data.begin(), p.data.end(), 255) != p.data.end());
  // Clipped pixel by pixel at the picture's edges.
  Picture q = Picture::make(10, 10, BLACK);
  fonts_->draw(q.data, q.width, "WWWW", false, 40, -20, 30, false, RED);
}

}  // namespace
}  // namespace fretverra::video
