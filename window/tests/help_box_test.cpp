// `LowVerra --help` with a display: the help in a box that fits the screen, its OK button on
// it, and the program's exit code after the box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "app/desktop/child.h"
#include "window/tests/real_program.h"

namespace {

using namespace fretverra::window::testing;

TEST(WindowHelp, TheHelpBoxFitsTheScreenWithItsOkButton) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (auto tool = missing_tool({"xdotool", "zenity"})) GTEST_SKIP() << *tool << " is not installed";
  int screen_w = 0, screen_h = 0;
  ASSERT_EQ(std::sscanf(run_to_text({"xdotool", "getdisplaygeometry"}).c_str(), "%d %d", &screen_w,
                        &screen_h),
            2);
  fretverra::desktop::Child program({LOWVERRA_PROGRAM, "--help"}, false);
  ASSERT_TRUE(program.started());
  // The box: the window titled with the product's name, once it has its size (the same twice).
  const std::string id = window_of(program, "^LowVerra$", true);
  ASSERT_FALSE(id.empty()) << "no help box";
  int x = 0, y = 0, w = 0, h = 0;
  std::string was;
  when(
      [&] {
        if (program.wait_for(std::chrono::milliseconds(0))) return true;
        const std::string g = run_to_text({"xdotool", "getwindowgeometry", id});
        const bool same = g == was;
        was = g;
        if (g.find("Position:") == std::string::npos || g.find("Geometry:") == std::string::npos)
          return false;
        std::sscanf(g.c_str() + g.find("Position:"), "Position: %d,%d", &x, &y);
        std::sscanf(g.c_str() + g.find("Geometry:"), "Geometry: %dx%d", &w, &h);
        return same && h > 1;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(100));
  ASSERT_GT(h, 1) << "no help box";
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + w, screen_w);
  EXPECT_LE(y + h, screen_h);
  EXPECT_LE(h, 1100);
  // OK, at the box's lower right, ends it, and the program with it (clicked again while the
  // program runs: a busy machine's box may not take the first click yet).
  std::optional<int> status;
  when(
      [&] {
        run_to_text({"xdotool", "mousemove", std::to_string(x + w - 40), std::to_string(y + h - 24)});
        run_to_text({"xdotool", "click", "1"});
        status = program.wait_for(std::chrono::milliseconds(2000));
        return status.has_value();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(0));
  ASSERT_TRUE(status) << "the box is still open after OK";
  EXPECT_EQ(*status, 2);
}

}  // namespace
