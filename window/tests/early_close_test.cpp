// The window program whose window the desktop closes in its first moments, while the window is
// still being made and its first frames drawn: a close like any other, ending normally.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/desktop/child.h"
#include "window/tests/real_program.h"

namespace fs = std::filesystem;

namespace {

using namespace fretverra::window::testing;

TEST(WindowEarly, AWindowClosedInItsFirstMomentsEndsNormally) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (auto tool = missing_tool({"xdotool"})) GTEST_SKIP() << *tool << " is not installed";
  const fs::path home = temp_folder("early-close");
  std::ofstream(settings_at_home(home)) << "{\"sliders\": \"1\"}";
  // The close comes as soon as the window can be found, or a little later (the moment, not a
  // wait for something: any moment must do).
  for (const int later_ms : {0, 0, 40, 100, 200, 400}) {
    fretverra::desktop::Child program({LOWVERRA_PROGRAM, "--silent"}, false);
    ASSERT_TRUE(program.started());
    const std::string id = window_of(program, "LowVerra");
    ASSERT_FALSE(id.empty()) << "the window did not show";
    std::this_thread::sleep_for(std::chrono::milliseconds(later_ms));
    run_to_text({"xdotool", "windowclose", id});
    const auto status = program.wait_for(std::chrono::minutes(1));
    ASSERT_TRUE(status) << "still running after the close (" << later_ms << " ms)";
    EXPECT_EQ(*status, 0) << "closed " << later_ms << " ms after it showed";
  }
  fs::remove_all(home);
}

}  // namespace
