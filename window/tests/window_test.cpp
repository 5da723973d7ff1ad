// The real window under an X server (xvfb-run gives one): the program's first frame in a
// temporary home, its screen and boxes, a key played with the mouse as the player reports it,
// and the clipboard that `copy` and the saved box fill, read back with xclip.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/child.h"
#include "window/shell/shell.h"
#include "window/tests/real_program.h"

namespace fs = std::filesystem;

namespace {

using namespace fretverra::window::testing;

TEST(Window, TheProgramDrawsItsFirstFrame) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!fretverra::desktop::find_on_path("xwd") || !fretverra::desktop::find_on_path("xdotool"))
    GTEST_SKIP() << "xwd or xdotool is not installed";
  const fs::path home = temp_folder("home");
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("FRETVERRA_HOME", (home / "data").c_str(), 1);
  fretverra::desktop::Child program({LOWVERRA_PROGRAM, "--silent"}, false);
  ASSERT_TRUE(program.started());
  ASSERT_FALSE(window_of(program, "LowVerra").empty()) << "the window did not show";
  // Between the top bar and the statistics row: the main panel's own colour, once the first
  // frame is on the screen.
  const std::array<int, 3> panel{16, 18, 22};
  auto px = pixel_when(800, 39, [&](const Pixel& p) { return p == panel; });
  ASSERT_TRUE(px) << "no picture of the screen";
  EXPECT_EQ(*px, panel);
  EXPECT_FALSE(program.wait_for(std::chrono::milliseconds(0))) << "the program ended early";
  // Closing with nothing unsaved ends it normally.
  run_to_text({"xdotool", "search", "--name", "LowVerra", "windowclose"});
  program.end();
  auto status = program.wait_for(std::chrono::minutes(1));
  ASSERT_TRUE(status);
  fs::remove_all(home);
}

// The "voices" of each row of a run-statistics log, oldest first.
std::vector<long> voices_logged(const fs::path& log) {
  std::ifstream f(log);
  std::string line;
  std::vector<long> out;
  std::optional<std::size_t> column;
  while (std::getline(f, line)) {
    std::vector<std::string> fields;
    std::stringstream row(line);
    for (std::string field; std::getline(row, field, '\t');) fields.push_back(field);
    if (!column) {
      const auto at = std::find(fields.begin(), fields.end(), "voices");
      if (at == fields.end()) return {};
      column = static_cast<std::size_t>(at - fields.begin());
    } else if (*column < fields.size()) {
      out.push_back(std::strtol(fields[*column].c_str(), nullptr, 10));
    }
  }
  return out;
}

TEST(Window, MainScreenRegionsAndAKeyThatLights) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!fretverra::desktop::find_on_path("xwd") || !fretverra::desktop::find_on_path("xdotool"))
    GTEST_SKIP() << "xwd or xdotool is not installed";
  // The player's report of what it plays: the run-statistics log, a row about once a second.
  const fs::path log = temp_folder("stats") / "stats.tsv";
  ::setenv("FRETVERRA_STATS_LOG", log.c_str(), 1);
  for (const char* view : {"1", "2", "3"}) {
    Program p(view);
    ASSERT_TRUE(p.shown()) << "the window did not show";
    const double W = p.width(), L = 8, R = W - 8, B = p.height();
    // The top bar, left of the icon.
    auto px = p.at(4, 4);
    EXPECT_TRUE(near(px, {30, 34, 44})) << show(px);
    // The edited tile A: its accent outline.
    px = p.at(L, 176 + 31);
    EXPECT_TRUE(near(px, {235, 200, 50})) << show(px);
    // The meters of a silent output: an empty bar.
    px = p.at(R - 498 + 220, 50);
    EXPECT_TRUE(near(px, {30, 34, 44})) << show(px);
    // White keys: key 1 (B0), below the black keys.
    const double q = std::min((R - L - 126) / 52, 28.0), kx = (L + R) / 2 - (52 * q + 126) / 2;
    px = p.at(kx + 1.5 * q, B - 20);
    EXPECT_TRUE(near(px, {232, 232, 232})) << show(px);
    const double panel_w = (R - L - 24) / 4;
    if (std::string(view) == "2") {
      // The Touch panel's empty lower part.
      px = p.at(L + 3 * (panel_w + 8) + panel_w / 2, B - 160);
      EXPECT_TRUE(near(px, {23, 26, 32})) << show(px);
    }
    if (std::string(view) == "3") {
      // The Amp panel's lower right, under its five rows.
      px = p.at(L + 3 * panel_w, 246 + 244 + 140);
      EXPECT_TRUE(near(px, {23, 26, 32})) << show(px);
    }
    if (std::string(view) == "1") {
      // Nothing sounds before the key is pressed.
      when([&] { return !voices_logged(log).empty(); });
      const std::vector<long> before = voices_logged(log);
      ASSERT_FALSE(before.empty()) << "no run statistics in " << log;
      EXPECT_EQ(before.back(), 0);
      // A key held with the mouse lights at once, and the player plays it.
      p.mouse(kx + 1.5 * q, B - 20, "mousedown");
      px = p.at_when(kx + 1.5 * q, B - 20, [](const Pixel& k) { return near(k, {195, 50, 0}); });
      EXPECT_TRUE(near(px, {195, 50, 0})) << show(px);
      const bool heard = when([&] {
        const std::vector<long> now = voices_logged(log);
        return std::any_of(now.begin() + static_cast<std::ptrdiff_t>(before.size()), now.end(),
                           [](long v) { return v > 0; });
      });
      EXPECT_TRUE(heard) << "the player reported no voice while the key was held";
      p.mouse(kx + 1.5 * q, B - 20, "mouseup");
    }
  }
  ::unsetenv("FRETVERRA_STATS_LOG");
  fs::remove_all(log.parent_path());
}

TEST(Window, F1ShowsTheHelpBoxOverADimBackdrop) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!fretverra::desktop::find_on_path("xwd") || !fretverra::desktop::find_on_path("xdotool"))
    GTEST_SKIP() << "xwd or xdotool is not installed";
  Program p("1");
  ASSERT_TRUE(p.shown()) << "the window did not show";
  auto px = p.at(4, 4);
  EXPECT_TRUE(near(px, {30, 34, 44})) << show(px);
  p.key("F1");
  // The top bar under the dim backdrop (and greyed itself): each channel a third or so of its own.
  const std::array<int, 3> bar{30, 34, 44};
  px = p.at_when(4, 4, [&](const Pixel& b) { return b && (*b)[2] < bar[2] / 2; });
  ASSERT_TRUE(px);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT((*px)[i], bar[i] / 5) << show(px);
    EXPECT_LT((*px)[i], bar[i] / 2) << show(px);
  }
  // The box's outline across the middle: at least 980 points apart, centred.
  std::optional<double> left, right;
  when(
      [&] {
        left = p.first_along(p.height() / 2, {60, 140, 240});
        right = p.first_along(p.height() / 2, {60, 140, 240}, true);
        return left && right && *right - *left >= 980.0;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  ASSERT_TRUE(left && right) << "no outline across the middle";
  EXPECT_GE(*right - *left, 980.0);
  EXPECT_NEAR((*left + *right) / 2, p.width() / 2, 3.0);
}

// The clipboard's text as xclip reads it, or none when xclip fails.
std::optional<std::string> clipboard() {
  fretverra::desktop::Child xclip({"xclip", "-o", "-selection", "clipboard"}, true);
  if (!xclip.started()) return std::nullopt;
  std::string got = xclip.read_all();
  const auto status = xclip.wait_for(std::chrono::milliseconds(5000));
  if (!status || *status != 0) return std::nullopt;
  return got;
}

TEST(Window, APathClickedInTheSavedBoxReadsBackFromTheClipboard) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  for (const char* tool : {"xwd", "xdotool", "xclip"})
    if (!fretverra::desktop::find_on_path(tool)) GTEST_SKIP() << tool << " is not installed";
  // A short song: one note of half a second.
  const fs::path song = one_note_song("saved-song", "one note.mid", 240);
  Program p("1", {song.string()});
  ASSERT_TRUE(p.shown()) << "the window did not show";
  // Render to audio; its saved box follows.
  p.key("w");
  const fs::path recordings = p.home() / "data" / "recordings";
  std::optional<fs::path> saved;
  std::optional<double> top;
  auto rendered = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(recordings, ec))
      if (e.path().extension() == ".flac" && e.path().filename().string().front() != '.')
        saved = e.path();
  };
  // The box's outline, once the render is done.
  when([&] { return (top = p.first_down(p.width() / 2, 0, {60, 140, 240})).has_value(); },
       std::chrono::seconds(60), std::chrono::milliseconds(100));
  ASSERT_TRUE(top) << "no saved box";
  rendered();
  ASSERT_TRUE(saved) << "nothing was rendered into " << recordings;
  // The box settles at its size (its outline found at the same place twice); the path's frame
  // is then the first of its fill down the box's middle.
  when(
      [&] {
        const std::optional<double> settled = top;
        top = p.first_down(p.width() / 2, 0, {60, 140, 240});
        return top && top == settled;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(100));
  ASSERT_TRUE(top) << "no saved box";
  const auto frame = p.first_down(p.width() / 2, *top + 4, {16, 18, 22});
  ASSERT_TRUE(frame) << "no path frame in the saved box";
  p.mouse(p.width() / 2, *frame + 6, "click");
  std::optional<std::string> got;
  when([&] { return (got = clipboard()) == saved->string(); }, std::chrono::seconds(30),
       std::chrono::milliseconds(100));
  EXPECT_EQ(got, saved->string());
  fs::remove_all(song.parent_path());
}

TEST(Window, CopyPutsTheTextOnTheClipboard) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!fretverra::desktop::find_on_path("xclip")) GTEST_SKIP() << "xclip is not installed";
  ASSERT_TRUE(glfwInit());
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* w = glfwCreateWindow(64, 64, "clipboard", nullptr, nullptr);
  ASSERT_TRUE(w);
  fretverra::window::WindowDesktop desktop;
  EXPECT_FALSE(desktop.copy("x"));  // no window yet
  desktop.window = w;
  const std::string text = "LowVerra 1.0\nline two \u00e9 \u25cf";
  ASSERT_TRUE(desktop.copy(text));
  // xclip asks this process for the selection: serve it while xclip runs.
  fretverra::desktop::Child xclip({"xclip", "-o", "-selection", "clipboard"}, true);
  ASSERT_TRUE(xclip.started());
  std::string got;
  std::thread reader([&] { got = xclip.read_all(); });
  when(
      [&] {
        glfwPollEvents();
        return xclip.wait_for(std::chrono::milliseconds(10)).has_value();
      },
      std::chrono::seconds(60), std::chrono::milliseconds(0));
  reader.join();
  EXPECT_EQ(got, text);
  glfwDestroyWindow(w);
  glfwTerminate();
}

// The window program started in a temporary home whose settings file holds `content` (with the
// permission bits `mode`); `shown` tells whether its window showed and drew its first frame. The
// desktop then destroys the window (xdotool windowclose), which the program takes as a close.
struct Destroyed {
  bool shown = false;
  std::optional<int> exit;
};

Destroyed start_and_destroy(const fs::path& home, const std::string& content, fs::perms mode) {
  const fs::path settings = settings_at_home(home);
  std::ofstream(settings, std::ios::binary) << content;
  fs::permissions(settings, mode);
  fretverra::desktop::Child program({LOWVERRA_PROGRAM, "--silent"}, false);
  Destroyed out;
  if (!program.started()) return out;
  const std::string id = window_of(program, "LowVerra");
  out.shown = !id.empty() && first_frame(program, id);
  if (out.shown) run_to_text({"xdotool", "windowclose", id});
  out.exit = program.wait_for(std::chrono::minutes(1));
  return out;
}

// A settings file nested 100,000 deep, or cut short and readable by no one but the superuser,
// is kept aside at start, a small new file takes its place with its permissions, and the window
// destroyed by the desktop ends the program normally.
TEST(Window, HostileSettingsFileAndADestroyedWindow) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (auto tool = missing_tool({"xwd", "xdotool"})) GTEST_SKIP() << *tool << " is not installed";
  using fs::perms;
  struct Case {
    const char* name;
    std::string content;
    perms mode;
    bool kept_aside;
  };
  const std::string deep =
      R"({"midi_in": "My Keyboard", "deep": )" + std::string(100000, '[') +
      std::string(100000, ']') + "}";
  const std::vector<Case> cases = {
      {"100,000 levels", deep, perms::owner_read | perms::owner_write, true},
      {"cut short, no permissions",
       R"({"midi_in": "My Keyboard", "preset": "Timberline", "version": 1,)", perms::none,
       ::geteuid() == 0},
      {"good", "{\"sliders\": \"3\"}", perms::owner_read | perms::owner_write | perms::group_read,
       false},
  };
  for (const Case& c : cases) {
    const fs::path home = temp_folder("hostile");
    const fs::path settings = settings_file(home);
    const fs::path aside = fs::path(settings.string() + ".unreadable");
    const Destroyed run = start_and_destroy(home, c.content, c.mode);
    ASSERT_TRUE(run.shown) << c.name << ": the window did not show";
    EXPECT_EQ(run.exit, 0) << c.name;
    EXPECT_EQ(fs::status(settings).permissions(), c.mode) << c.name;
    fs::permissions(settings, perms::owner_read | perms::owner_write);
    std::ifstream in(settings, std::ios::binary);
    const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (c.kept_aside) {
      EXPECT_EQ(now, "{\n  \"sliders\": \"3\",\n  \"version\": 1\n}") << c.name;
      EXPECT_EQ(fs::file_size(aside), c.content.size()) << c.name;
      EXPECT_EQ(fs::status(aside).permissions(), c.mode) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(aside)) << c.name;
    }
    fs::remove_all(home);
  }
}

}  // namespace
