// The touch curve, its velocity mapping and its text form.
#include <cmath>

#include <gtest/gtest.h>

#include "app/touch.h"

namespace fretverra::touch {
namespace {

// This builds a Touch from its defaults, with just shape and amount set.
Touch with(Shape shape, double amount = 0.5) {
  Touch t;
  t.shape = shape;
  t.amount = amount;
  return t;
}

TEST(Touch, CurveByShape) {
  EXPECT_EQ(with(Shape::Linear).curve(0.5), 0.5);
  // Light raises v to 2^(-2·amount), so amount 1 gives exponent 0.25; Heavy uses 2^(2·amount), so
  // amount 1 gives exponent 4.
  EXPECT_DOUBLE_EQ(with(Shape::Light, 1).curve(0.5), std::pow(0.5, 0.25));
  EXPECT_EQ(with(Shape::Heavy, 0).curve(0.5), 0.5);
  EXPECT_DOUBLE_EQ(with(Shape::Heavy, 1).curve(0.5), std::pow(0.5, 4));
  // Fixed ignores its input, even 0.
  EXPECT_EQ(with(Shape::Fixed).curve(0), 1.0);
  // The default custom points lie on the line y = x, so Custom matches Linear at 0.5.
  EXPECT_DOUBLE_EQ(with(Shape::Custom).curve(0.5), 0.5);
  for (Shape s : {Shape::Linear, Shape::Light, Shape::Heavy, Shape::Fixed, Shape::Custom}) {
    Touch t = with(s, 0.7);
    // Inputs are clamped to 0..1 before any shape is applied.
    EXPECT_EQ(t.curve(-3), t.curve(0));
    EXPECT_EQ(t.curve(7), t.curve(1));
    // Rising (never falling) from 0 to 1 for every shape with the default points.
    double last = t.curve(0);
    for (int i = 1; i <= 100; ++i) {
      double y = t.curve(i / 100.0);
      EXPECT_GE(y, last);
      last = y;
    }
  }
  for (Shape s : {Shape::Light, Shape::Heavy}) {
    // Amount is clamped to 0..1 as well, so 5 acts like 1 and -1 acts like 0.
    EXPECT_EQ(with(s, 5).curve(0.3), with(s, 1).curve(0.3));
    EXPECT_EQ(with(s, -1).curve(0.3), with(s, 0).curve(0.3));
  }
}

TEST(Touch, CustomPoints) {
  Touch t = with(Shape::Custom);
  // Point k sits at x = (k+1)/8, and the curve starts from (0, 0). Here the curve stays at 0 up to
  // 0.875, then rises to 1 at x = 1.
  t.points = {0, 0, 0, 0, 0, 0, 0, 1};
  for (double v : {0.0, 0.1, 0.5, 0.875}) EXPECT_EQ(t.curve(v), 0.0) << v;
  // 0.9375 is halfway along the last segment, so the curve gives 0.5.
  EXPECT_DOUBLE_EQ(t.curve(0.9375), 0.5);
  EXPECT_EQ(t.curve(1), 1.0);
  t.points[0] = 2;
  // A stored point of 2 is clamped to 1 when the curve is read.
  EXPECT_EQ(t.curve(0.125), 1.0);
  EXPECT_EQ(with(Shape::Linear).as_drawn(), Touch{}.points);
  // as_drawn samples the curve at the eight point positions, and Fixed gives 1 at each of them.
  EXPECT_EQ(with(Shape::Fixed).as_drawn(), (std::array<double, 8>{1, 1, 1, 1, 1, 1, 1, 1}));
  // Drawing a curve's own samples as Custom gives the same curve at the eight points.
  Touch light = with(Shape::Light, 0.8);
  Touch drawn = with(Shape::Custom);
  drawn.points = light.as_drawn();
  EXPECT_EQ(drawn.as_drawn(), light.as_drawn());
}

TEST(Touch, VelocityMapping) {
  Touch plain;
  // With the default range, each velocity from 0 to 127 maps to itself.
  for (int v = 0; v <= 127; ++v) EXPECT_EQ(plain.map_velocity(std::uint8_t(v)), v);
  Touch range;
  range.softest = 20;
  range.loudest = 100;
  EXPECT_EQ(range.map_velocity(1), 20);
  EXPECT_EQ(range.map_velocity(127), 100);
  // x = (64 − 1) / 126 = 0.5, so the result is 20 + 0.5 × 80 = 60.
  EXPECT_EQ(range.map_velocity(64), 60);
  // Velocity 0 always stays 0, whatever the range.
  EXPECT_EQ(range.map_velocity(0), 0);
  Touch fixed = with(Shape::Fixed);
  fixed.loudest = 90;
  for (int v = 1; v <= 127; ++v) EXPECT_EQ(fixed.map_velocity(std::uint8_t(v)), 90);
  Touch falling;
  falling.softest = 100;
  falling.loudest = 10;
  // A loudest below softest reverses the mapping.
  EXPECT_GT(falling.map_velocity(10), falling.map_velocity(100));
  Touch odd;  // built directly, outside the valid range: still mapped into 1..127
  odd.softest = 0;
  odd.loudest = 200;
  // Out-of-range ends are bounded to 1 and 127 before mapping.
  EXPECT_EQ(odd.map_velocity(1), 1);
  EXPECT_EQ(odd.map_velocity(127), 127);
}

TEST(Touch, TextForm) {
  EXPECT_EQ(Touch{}.text(),
            "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
  Touch heavy = with(Shape::Heavy, 0.25);
  heavy.all = true;
  // The shape name is lowercased and the amount is written with three decimals; "all" is added at
  // the end only when set.
  EXPECT_TRUE(heavy.text().starts_with("heavy 0.250 "));
  EXPECT_TRUE(heavy.text().ends_with(" all"));

  Touch custom = with(Shape::Custom, 0.123);
  custom.points = {0.1, 0.2, 0.3, 0.35, 0.4, 0.9, 0.95, 1};
  custom.softest = 12;
  custom.loudest = 99;
  custom.all = true;
  for (const Touch& t : {Touch{}, heavy, custom}) {
    // Every field must survive a round trip through text and back.
    std::optional<Touch> back = Touch::from_text(t.text());
    ASSERT_TRUE(back) << t.text();
    EXPECT_EQ(*back, t) << t.text();
  }

  // Shape names are matched without regard to ASCII case.
  auto read = Touch::from_text("LINEAR 0.5 1 127 0 0 0 0 0 0 0 1");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->shape, Shape::Linear);
  EXPECT_FALSE(read->all);
  // Leading Unicode white space is skipped, and '+' is accepted in velocities. "ALL" does not set
  // the flag, because only the exact word "all" does.
  auto caps = Touch::from_text("\u2003 light 0.5 +1 127 0 0 0 0 0 0 0 1 ALL\n");
  ASSERT_TRUE(caps);
  EXPECT_EQ(caps->shape, Shape::Light);
  EXPECT_FALSE(caps->all);
  // An amount of 2 is clamped to 1, and the points 1.5 and -1 are clamped to 1 and 0.
  auto clamped = Touch::from_text("custom 2 1 127 1.5 -1 0 0 0 0 0 0");
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->amount, 1.0);
  EXPECT_EQ(clamped->points, (std::array<double, 8>{1, 0, 0, 0, 0, 0, 0, 0}));

  // These are refused: velocities outside 1..127, a non-finite amount or point, only 11 numbers,
  // an unknown shape, a minus sign or exponent in a velocity, a non-number, and empty or blank
  // text.
  for (const char* bad :
       {"linear 0.5 0 127 0 0 0 0 0 0 0 1", "linear 0.5 1 128 0 0 0 0 0 0 0 1",
        "linear 0.5 1 200 0 0 0 0 0 0 0 1", "linear inf 1 127 0 0 0 0 0 0 0 1",
        "linear 0.5 1 127 0 0 0 0 0 0 0", "steep 0.5 1 127 0 0 0 0 0 0 0 1",
        "linear 0.5 1 127 nan 0 0 0 0 0 0 1", "linear 0.5 1 127 0 0 inf 0 0 0 0 1",
        "linear 0.5 -1 127 0 0 0 0 0 0 0 1", "linear 0.5 1 127 0 0 0 0 x 0 0 1",
        "linear 0.5 1 1e2 0 0 0 0 0 0 0 1", "", "   "})
    EXPECT_FALSE(Touch::from_text(bad)) << bad;
}

}  // namespace
}  // namespace fretverra::touch
