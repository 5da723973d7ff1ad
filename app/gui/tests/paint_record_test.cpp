// The record of painted texts: what the widgets and the screens paint, and nothing while off.
#include "app/gui/paint_record.h"

#include <gtest/gtest.h>

#include "app/gui/tests/headless.h"
#include "app/gui/widgets.h"

namespace fretverra::live::gui {
namespace {

TEST(PaintRecord, KeepsTextRectangleFaceAndColourWhileOn) {
  testing::Headless h;
  PaintRecord rec;
  record_paint(&rec);
  h.frame(-100, -100, false, [] {
    button("b", Rect{10, 10, 110, 30}, "Play", colour::PLAIN, colour::DIM);
    paint_text(ImVec2(200, 50), "12.5 dB", Font{Family::Mono, 12.5f}, colour::TEXT);
  });
  record_paint(nullptr);
  ASSERT_EQ(rec.texts.size(), 2u);
  const PaintedText* play = rec.find("Play");
  ASSERT_NE(play, nullptr);
  EXPECT_EQ(play->family, Family::Proportional);
  EXPECT_EQ(play->size, 13.0f);
  EXPECT_EQ(play->colour, colour::DIM);
  EXPECT_NEAR((play->left + play->right) * 0.5f, 60.0f, 0.5f);  // centred in the button
  const PaintedText* db = rec.containing("dB");
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(db->family, Family::Mono);
  EXPECT_FLOAT_EQ(db->left, 200.0f);
  EXPECT_GT(db->right, db->left);

  // Off: nothing more is kept.
  h.frame(-100, -100, false, [] { paint_text(ImVec2(0, 0), "x", Font{}, colour::TEXT); });
  EXPECT_EQ(rec.texts.size(), 2u);
}

}  // namespace
}  // namespace fretverra::live::gui
