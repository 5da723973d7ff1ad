// The widgets' painted colours, sizes and answers over scripted pointer frames.
#include "app/gui/widgets.h"

#include <gtest/gtest.h>

#include "app/gui/tests/headless.h"

namespace fretverra::live::gui {
namespace {

using testing::Headless;

// The rectangle most tests draw into: the pointer at (150, 115) falls inside it and (10, 10) falls
// outside.
const Rect R{100, 100, 220, 130};

// The fill of a button drawn with the pointer at rest outside, over it, and pressed on it.
struct Fills {
  // Sets of every colour in a frame's draw data, so a test asks only whether a colour was painted,
  // not how often or where.
  std::set<ImU32> rest, hover, pressed;
  bool clicked_on_release = false;
};

// Each state is drawn over two identical frames before its colours are read, so the colours come
// from the state the first frame's input produced; the last frame releases over the button and
// records its return value.
Fills button_fills(ImU32 fill) {
  Headless h;
  Fills f;
  auto draw = [&] { return button("b", R, "OK", fill, colour::TEXT); };
  h.frame(10, 10, false, [&] { draw(); });
  f.rest = h.colours();
  h.frame(150, 115, false, [&] { draw(); });
  h.frame(150, 115, false, [&] { draw(); });
  f.hover = h.colours();
  h.frame(150, 115, true, [&] { draw(); });
  h.frame(150, 115, true, [&] { draw(); });
  f.pressed = h.colours();
  h.frame(150, 115, false, [&] { f.clicked_on_release = draw(); });
  return f;
}

// Hover adds 22 and pressed adds 44 to each channel, clamped at 255: for (240, 60, 230), hover
// gives 262→255, 82, 252 and pressed gives 255, 104, 274→255.
TEST(Button, FillsRaiseAndSaturate) {
  struct Case {
    ImU32 fill, hover, pressed;
  } cases[] = {
      {rgb(50, 60, 80), rgb(72, 82, 102), rgb(94, 104, 124)},
      {rgb(240, 60, 230), rgb(255, 82, 252), rgb(255, 104, 255)},
  };
  for (const auto& c : cases) {
    Fills f = button_fills(c.fill);
    EXPECT_TRUE(f.rest.count(c.fill));
    EXPECT_TRUE(f.hover.count(c.hover));
    // The rest fill must be absent while hovered, so the hover fill replaces it rather than being
    // drawn over it.
    EXPECT_FALSE(f.hover.count(c.fill));
    // Pressed and hovered at once: the pressed fill.
    EXPECT_TRUE(f.pressed.count(c.pressed));
    EXPECT_FALSE(f.pressed.count(c.hover));
    EXPECT_TRUE(f.clicked_on_release);
  }
}

// A button and a chooser inside one disabled scope each get a full hover, press, hold and release
// at their own spot; neither may return true.
TEST(Button, DisabledScopeNeverAnswers) {
  Headless h;
  bool clicked = false;
  auto draw = [&] {
    ImGui::BeginDisabled();
    clicked |= button("b", R, "OK", colour::PLAIN, colour::TEXT);
    clicked |= chooser("c", Rect{300, 100, 400, 130}, "x", colour::TEXT);
    ImGui::EndDisabled();
  };
  // Up, down, down, up: a hover, a press held for two frames, then a release over the same point.
  for (bool down : {false, true, true, false}) h.frame(150, 115, down, draw);
  for (bool down : {false, true, true, false}) h.frame(350, 115, down, draw);
  EXPECT_FALSE(clicked);
}

// Away from the button no tooltip shows; after two hovered frames the tip does.
TEST(Button, TipButtonShowsItsTipWhileHovered) {
  Headless h;
  auto draw = [&] { tip_button("t", R, "Keys", colour::PLAIN, colour::TEXT, "the tip"); };
  h.frame(10, 10, false, draw);
  EXPECT_FALSE(Headless::tooltip_shown());
  h.frame(150, 115, false, draw);
  h.frame(150, 115, false, draw);
  EXPECT_TRUE(Headless::tooltip_shown());
}

// The chooser's rectangle is the text width plus 26 plus extra: at +0.5 the text fits and no
// tooltip shows, at −0.5 it does not fit and the tooltip shows. The hover fill and the dim arrow
// are painted either way.
TEST(Chooser, FillsArrowAndTooltipOnlyPastTheWidth) {
  Headless h;
  const std::string text = "Large hall with a long tail";
  const float w = text_width(text, Font{Family::Proportional, 13.0f});
  for (float extra : {0.5f, -0.5f}) {
    const Rect r{100, 100, 100 + w + 26 + extra, 130};
    auto draw = [&] { chooser("c", r, text, colour::TEXT); };
    h.frame(110, 115, false, draw);
    h.frame(110, 115, false, draw);
    EXPECT_EQ(Headless::tooltip_shown(), extra < 0) << extra;
    EXPECT_TRUE(h.colours().count(colour::CHOOSER_HOVER));
    EXPECT_TRUE(h.colours().count(colour::DIM));  // the arrow
  }
  // Away from it the chooser is filled PLAIN; pressed and held for two frames it is filled
  // CHOOSER_PRESSED.
  h.frame(10, 10, false, [&] { chooser("c", R, "x", colour::TEXT); });
  EXPECT_TRUE(h.colours().count(colour::PLAIN));
  h.frame(150, 115, true, [&] { chooser("c", R, "x", colour::TEXT); });
  h.frame(150, 115, true, [&] { chooser("c", R, "x", colour::TEXT); });
  EXPECT_TRUE(h.colours().count(colour::CHOOSER_PRESSED));
}

// Track from 100 to 400: a press at 152 (left + 52) gives the minimum 2.0 and at 371.75 (right −
// 28.25) the maximum 10.0. At 151.5, just left of that region, the slider returns nothing and got
// stays empty.
TEST(SmallSlider, EndsOfTheWidenedTrackGiveTheRange) {
  const Rect r{100, 100, 400, 120};
  struct Case {
    float x;
    std::optional<double> want;
  } cases[] = {
      {100 + 52, 2.0},        // the widened left end: the minimum
      {400 - 28.25f, 10.0},   // the widened right end: the maximum
      {100 + 51.5f, std::nullopt},  // beside the region: nothing
  };
  for (const auto& c : cases) {
    Headless h;
    std::optional<double> got;
    auto draw = [&] {
      if (auto v = small_slider("s", r, "Amount", 5.0, 2.0, 10.0, "5.00", true)) got = v;
    };
    // A hover frame, then a press frame; the press alone, with no drag, must yield the value.
    h.frame(c.x, 110, false, draw);
    h.frame(c.x, 110, true, draw);
    EXPECT_EQ(got, c.want) << c.x;
  }
}

// A value of −3 below the range 0..1 puts the knob at the left end, 158. Hovering there paints it
// KNOB_HOT, and its rightmost vertex lies about 4.5 past that point, within 0.6.
TEST(SmallSlider, KnobAtTheNearerEndAndDisabledPaintsNoKnob) {
  const Rect r{100, 100, 400, 120};
  Headless h;
  // Over the knob's place: the knob turns white.
  h.frame(100 + 58, 110, false, [&] { small_slider("s", r, "Amount", -3.0, 0.0, 1.0, "-3", true); });
  h.frame(100 + 58, 110, false, [&] { small_slider("s", r, "Amount", -3.0, 0.0, 1.0, "-3", true); });
  EXPECT_TRUE(h.colours().count(colour::KNOB_HOT));
  float knob_x = 0;
  for (const auto& v : h.vertices) {
    if (v.col == colour::KNOB_HOT) knob_x = std::max(knob_x, v.pos.x);
  }
  EXPECT_NEAR(knob_x, 100 + 58 + 4.5, 0.6);

  std::optional<double> got;
  auto disabled = [&] {
    if (auto v = small_slider("d", r, "Amount", 0.5, 0.0, 1.0, "0.50", false)) got = v;
  };
  // With its last argument false, a full click on the slider returns no value. It paints only the
  // dim and frame-line colours, with no knob, fill or text.
  for (bool down : {false, true, true, false}) h.frame(250, 110, down, disabled);
  EXPECT_FALSE(got);
  auto c = h.colours();
  EXPECT_TRUE(c.count(colour::DIM));
  EXPECT_TRUE(c.count(colour::FRAME_LINE));
  EXPECT_FALSE(c.count(colour::KNOB));
  EXPECT_FALSE(c.count(colour::KNOB_HOT));
  EXPECT_FALSE(c.count(colour::SLIDER_FILL));
  EXPECT_FALSE(c.count(colour::TEXT));
}

// at_seventy scales every channel, alpha included, by 0.7: 70→49, 150→105, 255→178.5→179. With an
// accent the frame draws that outline, the full-strength title and FRAME_FILL; without one it
// falls back to FRAME_LINE and TEXT.
TEST(Frame, AccentOutlineAtSeventyPercent) {
  EXPECT_EQ(at_seventy(IM_COL32(70, 150, 255, 255)), IM_COL32(49, 105, 179, 179));
  Headless h;
  h.frame(0, 0, false, [&] { frame(Rect{10, 10, 300, 200}, "EQ", IM_COL32(70, 150, 255, 255)); });
  auto c = h.colours();
  EXPECT_TRUE(c.count(IM_COL32(49, 105, 179, 179)));
  EXPECT_TRUE(c.count(rgb(70, 150, 255)));  // the title
  EXPECT_TRUE(c.count(colour::FRAME_FILL));
  h.frame(0, 0, false, [&] { frame(Rect{10, 10, 300, 200}, "EQ", std::nullopt); });
  c = h.colours();
  EXPECT_TRUE(c.count(colour::FRAME_LINE));
  EXPECT_TRUE(c.count(colour::TEXT));
}

// act's item is 26×26 for empty text and grows by exactly the text's width at 13 pt, so 26 is the
// fixed padding.
TEST(Act, SizeFromTheText) {
  Headless h;
  ImVec2 empty, ok;
  h.frame(0, 0, false, [&] {
    act("", colour::GO);
    empty = ImGui::GetItemRectSize();
    act("OK", colour::GO);
    ok = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(empty.x, 26.0f);
  EXPECT_EQ(empty.y, 26.0f);
  EXPECT_FLOAT_EQ(ok.x, text_width("OK", Font{Family::Proportional, 13.0f}) + 26.0f);
  EXPECT_TRUE(h.colours().count(colour::GO));
}

// Each pair of flags paints an exact set of colours. With the flags false and true the colour is
// rgb(72, 82, 102), the same as the hover fill of rgb(50, 60, 80) in the button cases.
TEST(TickMark, Colours) {
  Headless h;
  h.frame(0, 0, false, [&] { tick_mark(ImGui::GetWindowDrawList(), Rect{10, 10, 24, 24}, false, false); });
  EXPECT_EQ(h.colours(), std::set<ImU32>{rgb(50, 60, 80)});
  h.frame(0, 0, false, [&] { tick_mark(ImGui::GetWindowDrawList(), Rect{10, 10, 24, 24}, true, true); });
  EXPECT_EQ(h.colours(), (std::set<ImU32>{rgb(52, 114, 72), rgb(60, 210, 90)}));
  h.frame(0, 0, false, [&] { tick_mark(ImGui::GetWindowDrawList(), Rect{10, 10, 24, 24}, false, true); });
  EXPECT_EQ(h.colours(), std::set<ImU32>{rgb(72, 82, 102)});
}

// Every vertex stays inside the rectangle, within 0.01. The rightmost vertex reaches the right
// edge, within 1, so long text is clipped there rather than wrapped or stopped at the last whole
// word.
TEST(WordsIn, CutAtTheRectangleNeverWrapped) {
  Headless h;
  const Rect r{50, 50, 120, 70};
  h.frame(0, 0, false, [&] {
    words_in(r, "A long text that runs far past the rectangle", Font{}, colour::TEXT);
  });
  ASSERT_FALSE(h.vertices.empty());
  float right = 0;
  for (const auto& v : h.vertices) {
    EXPECT_GE(v.pos.x, r.left - 0.01f);
    EXPECT_LE(v.pos.x, r.right + 0.01f);
    EXPECT_GE(v.pos.y, r.top - 0.01f);
    EXPECT_LE(v.pos.y, r.bottom + 0.01f);
    right = std::max(right, v.pos.x);
  }
  EXPECT_NEAR(right, r.right, 1.0f);  // cut at the edge, not short of it
}

// Text measured at ratios 1 and 2 must agree within 6%. The first font's size times its scale must
// equal BAKED_SIZE, and the atlas must stay within 4096 on each side.
TEST(Fonts, SizesStayInPointsAtAnyRatio) {
  float at1 = 0;
  {
    Headless h(1.0f);
    at1 = text_width("Reverb & output", Font{Family::Proportional, 13.0f});
  }
  Headless h(2.0f);
  // Glyph advances are whole pixels, so widths agree to a few per cent only.
  EXPECT_NEAR(text_width("Reverb & output", Font{Family::Proportional, 13.0f}), at1, at1 * 0.06f);
  EXPECT_NEAR(ImGui::GetIO().Fonts->Fonts[0]->FontSize * ImGui::GetIO().Fonts->Fonts[0]->Scale,
              BAKED_SIZE, 1e-4);
  EXPECT_LE(h.textures.last_w, 4096);
  EXPECT_LE(h.textures.last_h, 4096);
}

}  // namespace
}  // namespace fretverra::live::gui

namespace fretverra::live::gui {
namespace {

// The first call uploads one 256×256 texture; a second call returns the same ID and uploads
// nothing more.
TEST(Icon, MadeOncePerSetOfTextures) {
  testing::Headless h;
  const int before = h.textures.uploads;
  const ImTextureID first = icon(h.textures);
  EXPECT_EQ(h.textures.uploads, before + 1);
  EXPECT_EQ(h.textures.last_w, 256);
  EXPECT_EQ(h.textures.last_h, 256);
  EXPECT_EQ(icon(h.textures), first);
  EXPECT_EQ(h.textures.uploads, before + 1);
}

// A hint paints only DIM, and its layout item is exactly as wide as its text at 12.5 pt.
TEST(Hint, DimLineInTheLayout) {
  testing::Headless h;
  ImVec2 size;
  h.frame(0, 0, false, [&] {
    hint("Enter: OK \u00b7 Esc: cancel");
    size = ImGui::GetItemRectSize();
  });
  EXPECT_EQ(h.colours(), std::set<ImU32>{colour::DIM});
  EXPECT_FLOAT_EQ(size.x, text_width("Enter: OK \u00b7 Esc: cancel", Font{Family::Proportional, 12.5f}));
}

}  // namespace
}  // namespace fretverra::live::gui
