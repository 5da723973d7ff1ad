// The choice lists of the real window (Preset, MIDI input, Amplifier): the arrow keys move the
// chosen row, and the toolkit's keyboard highlight never frames the list.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "app/desktop/child.h"
#include "window/tests/real_program.h"

namespace {

using namespace fretverra::window::testing;

// The toolkit's keyboard highlight colour, as it paints it.
constexpr std::array<int, 3> NAV_HIGHLIGHT{66, 150, 250};
// The outline of an open box.
constexpr std::array<int, 3> BOX_OUTLINE{60, 140, 240};

std::string picture() { return run_to_text({"xwd", "-root", "-silent"}); }

// How many pixels of the whole screen are near the colour.
int pixels_near(const std::string& xwd, std::array<int, 3> want, int width, int height) {
  int n = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (near(pixel_of_xwd(xwd, x, y), want)) ++n;
  return n;
}

TEST(WindowChoice, NoFocusFrameAfterAnArrowKeyInAChoiceList) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (auto tool = missing_tool({"xwd", "xdotool"})) GTEST_SKIP() << *tool << " is not installed";
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(run_to_text({"xdotool", "getdisplaygeometry"}).c_str(), "%d %d", &width,
                        &height),
            2);
  Program p("1");
  ASSERT_TRUE(p.shown()) << "the window did not show";
  for (const char* list : {"p", "m", "g"}) {
    p.key(list);
    ASSERT_TRUE(when([&] { return p.first_along(p.height() / 2, BOX_OUTLINE).has_value(); }))
        << "no box for the key " << list;
    // The box settled: the same picture twice.
    std::string before = picture();
    ASSERT_TRUE(when([&] {
      std::string now = picture();
      const bool same = now == before;
      before = std::move(now);
      return same;
    }))
        << "the box for " << list << " never settled";
    // The first arrow key: the chosen row moves down (the MIDI input list may hold one row only).
    p.key("Down");
    std::string after;
    const bool moved = when([&] {
      after = picture();
      return after != before;
    });
    if (!moved && std::string(list) != "m") ADD_FAILURE() << "Down moved nothing in " << list;
    EXPECT_EQ(pixels_near(after, NAV_HIGHLIGHT, width, height), 0) << "a focus frame in " << list;
    p.key("Escape");
    ASSERT_TRUE(when([&] { return !p.first_along(p.height() / 2, BOX_OUTLINE).has_value(); }))
        << "the box for " << list << " stayed";
  }
}

}  // namespace
