// `LowVerra --help` with a display: the help in a box that fits the screen, its OK button on
// it, and the program's exit code after the box.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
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
  // The box: the window titled with the product's name, once it has its size.
  std::string id;
  int x = 0, y = 0, w = 0, h = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (h <= 1 && std::chrono::steady_clock::now() < deadline &&
         !program.wait_for(std::chrono::milliseconds(100))) {
    id = run_to_text({"xdotool", "search", "--onlyvisible", "--name", "^LowVerra$"});
    if (auto nl = id.find('\n'); nl != std::string::npos) id = id.substr(0, nl);
    if (id.empty()) continue;
    const std::string g = run_to_text({"xdotool", "getwindowgeometry", id});
    if (g.find("Position:") == std::string::npos || g.find("Geometry:") == std::string::npos) continue;
    std::sscanf(g.c_str() + g.find("Position:"), "Position: %d,%d", &x, &y);
    std::sscanf(g.c_str() + g.find("Geometry:"), "Geometry: %dx%d", &w, &h);
  }
  ASSERT_GT(h, 1) << "no help box";
  EXPECT_GE(x, 0);
  EXPECT_GE(y, 0);
  EXPECT_LE(x + w, screen_w);
  EXPECT_LE(y + h, screen_h);
  EXPECT_LE(h, 1100);
  // OK, at the box's lower right, ends it, and the program with it.
  run_to_text({"xdotool", "mousemove", std::to_string(x + w - 40), std::to_string(y + h - 24)});
  run_to_text({"xdotool", "click", "1"});
  const auto status = program.wait_for(std::chrono::milliseconds(20000));
  ASSERT_TRUE(status) << "the box is still open after OK";
  EXPECT_EQ(*status, 2);
}

}  // namespace
