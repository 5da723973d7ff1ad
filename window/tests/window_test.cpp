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
#include "testing/smf_builder.h"
#include "window/shell/shell.h"

namespace fs = std::filesystem;

namespace {

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// A fresh folder under the build tree.
fs::path temp_folder(const std::string& name) {
  fs::path p =
      fs::path(VERRA_BINARY_DIR) / "window_test_tmp" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

std::string run_to_text(const std::vector<std::string>& words) {
  fretverra::desktop::Child c(words, true);
  if (!c.started()) return {};
  std::string out = c.read_all();
  c.wait_for(std::chrono::milliseconds(5000));
  return out;
}

// The pixel (r, g, b) at (x, y) of an XWD picture of the whole screen, or none.
std::optional<std::array<int, 3>> pixel_of_xwd(const std::string& xwd, int x, int y) {
  auto word = [&](std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * i;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
  };
  if (xwd.size() < 100) return std::nullopt;
  const std::uint32_t header = word(0), width = word(4), height = word(5), byte_order = word(7),
                      bpp = word(11), bytes_per_line = word(12), red_mask = word(14),
                      green_mask = word(15), blue_mask = word(16), ncolors = word(19);
  if ((bpp != 24 && bpp != 32) || width == 0 || x < 0 || y < 0 ||
      static_cast<std::uint32_t>(x) >= width || static_cast<std::uint32_t>(y) >= height)
    return std::nullopt;
  const std::size_t n = bpp / 8;
  const std::size_t at =
      header + 12 * std::size_t{ncolors} + std::size_t{bytes_per_line} * y + n * std::size_t(x);
  if (at + n > xwd.size()) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(xwd.data()) + at;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = byte_order == 0 ? n - 1 - i : i;  // 0: least significant byte first
    v = (v << 8) | b[k];
  }
  auto channel = [&](std::uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<int>((v & mask) >> shift);
  };
  return std::array<int, 3>{channel(red_mask), channel(green_mask), channel(blue_mask)};
}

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
  // Wait for the window to show.
  bool shown = false;
  for (int i = 0; i < 150 && !shown; ++i) {
    if (program.wait_for(std::chrono::milliseconds(100))) break;
    shown = !run_to_text({"xdotool", "search", "--name", "LowVerra"}).empty();
  }
  ASSERT_TRUE(shown) << "the window did not show";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const std::string shot = run_to_text({"xwd", "-root", "-silent"});
  // Between the top bar and the statistics row: the main panel's own colour.
  auto px = pixel_of_xwd(shot, 800, 39);
  ASSERT_TRUE(px) << "no picture of the screen (" << shot.size() << " bytes)";
  EXPECT_EQ(*px, (std::array<int, 3>{16, 18, 22}));
  EXPECT_FALSE(program.wait_for(std::chrono::milliseconds(0))) << "the program ended early";
  // Closing with nothing unsaved ends it normally.
  run_to_text({"xdotool", "search", "--name", "LowVerra", "windowclose"});
  program.end();
  auto status = program.wait_for(std::chrono::milliseconds(10000));
  ASSERT_TRUE(status);
  fs::remove_all(home);
}

// Makes `home` the home of the programs started from now on and gives the path of their
// settings file, its folders made.
fs::path settings_at_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("FRETVERRA_HOME", (home / "data").c_str(), 1);
  fs::path settings = home / ".config/Verrawork/LowVerra/settings.json";
  fs::create_directories(settings.parent_path());
  return settings;
}

// The program in a temporary home with a sliders setting (and more words for its command
// line), its window found and measured.
class Program {
 public:
  explicit Program(const std::string& sliders, const std::vector<std::string>& more = {}) {
    home_ = temp_folder("screen" + sliders);
    const fs::path settings = settings_at_home(home_);
    std::ofstream(settings) << "{\"sliders\": \"" << sliders << "\"}";
    std::vector<std::string> words{LOWVERRA_PROGRAM, "--silent"};
    words.insert(words.end(), more.begin(), more.end());
    program_.emplace(words, false);
    for (int i = 0; i < 150 && id_.empty(); ++i) {
      if (program_->wait_for(std::chrono::milliseconds(100))) break;
      id_ = run_to_text({"xdotool", "search", "--name", "LowVerra"});
      while (!id_.empty() && (id_.back() == '\n' || id_.back() == ' ')) id_.pop_back();
      if (auto nl = id_.find('\n'); nl != std::string::npos) id_ = id_.substr(0, nl);
    }
    if (id_.empty()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // "Position: X,Y (screen: 0)" and "Geometry: WxH".
    const std::string g = run_to_text({"xdotool", "getwindowgeometry", id_});
    std::sscanf(g.c_str() + g.find("Position:"), "Position: %d,%d", &x_, &y_);
    std::sscanf(g.c_str() + g.find("Geometry:"), "Geometry: %dx%d", &w_, &h_);
    ratio_ = std::min(w_ / 1600.0, h_ / 992.0);
  }
  ~Program() {
    if (!id_.empty()) run_to_text({"xdotool", "search", "--name", "LowVerra", "windowclose"});
    program_->end();
    program_->wait_for(std::chrono::milliseconds(10000));
    fs::remove_all(home_);
  }
  bool shown() const { return !id_.empty() && w_ > 0 && h_ > 0; }
  const fs::path& home() const { return home_; }
  // The screen in points: its width and height.
  double width() const { return w_ / ratio_; }
  double height() const { return h_ / ratio_; }
  // The pixel under a point of the screen, from a fresh picture.
  std::optional<std::array<int, 3>> at(double x, double y) {
    const std::string shot = run_to_text({"xwd", "-root", "-silent"});
    return pixel_of_xwd(shot, x_ + static_cast<int>(x * ratio_), y_ + static_cast<int>(y * ratio_));
  }
  // A key pressed with the window focused (xdotool's names: "F1").
  void key(const char* name) {
    run_to_text({"xdotool", "windowfocus", "--sync", id_});
    run_to_text({"xdotool", "key", name});
  }
  // The first x (in points) along the row at y, from the left or from the right, whose pixel is
  // near the colour, from one picture.
  std::optional<double> first_along(double y, std::array<int, 3> want, bool from_right = false) {
    const std::string shot = run_to_text({"xwd", "-root", "-silent"});
    for (int i = 0; i < w_; ++i) {
      const int x = from_right ? w_ - 1 - i : i;
      auto px = pixel_of_xwd(shot, x_ + x, y_ + static_cast<int>(y * ratio_));
      if (!px) return std::nullopt;
      bool close = true;
      for (int i = 0; i < 3; ++i) close = close && std::abs((*px)[i] - want[i]) <= 3;
      if (close) return x / ratio_;
    }
    return std::nullopt;
  }
  // The first y (in points) down the column at x from y0 whose pixel is near the colour, from
  // one picture.
  std::optional<double> first_down(double x, double y0, std::array<int, 3> want) {
    const std::string shot = run_to_text({"xwd", "-root", "-silent"});
    for (int y = static_cast<int>(y0 * ratio_); y < h_; ++y) {
      auto px = pixel_of_xwd(shot, x_ + static_cast<int>(x * ratio_), y_ + y);
      if (!px) return std::nullopt;
      bool close = true;
      for (int i = 0; i < 3; ++i) close = close && std::abs((*px)[i] - want[i]) <= 3;
      if (close) return y / ratio_;
    }
    return std::nullopt;
  }
  void mouse(double x, double y, const char* what) {
    run_to_text({"xdotool", "mousemove", std::to_string(x_ + static_cast<int>(x * ratio_)),
                 std::to_string(y_ + static_cast<int>(y * ratio_))});
    run_to_text({"xdotool", what, "1"});
  }

 private:
  fs::path home_;
  std::optional<fretverra::desktop::Child> program_;
  std::string id_;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  double ratio_ = 1;
};

bool near(const std::optional<std::array<int, 3>>& px, std::array<int, 3> want) {
  if (!px) return false;
  for (int i = 0; i < 3; ++i)
    if (std::abs((*px)[i] - want[i]) > 3) return false;
  return true;
}

std::string show(const std::optional<std::array<int, 3>>& px) {
  if (!px) return "none";
  return std::to_string((*px)[0]) + "," + std::to_string((*px)[1]) + "," + std::to_string((*px)[2]);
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
      for (int i = 0; i < 40 && voices_logged(log).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const std::vector<long> before = voices_logged(log);
      ASSERT_FALSE(before.empty()) << "no run statistics in " << log;
      EXPECT_EQ(before.back(), 0);
      // A key held with the mouse lights at once, and the player plays it.
      p.mouse(kx + 1.5 * q, B - 20, "mousedown");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      px = p.at(kx + 1.5 * q, B - 20);
      EXPECT_TRUE(near(px, {195, 50, 0})) << show(px);
      bool heard = false;
      for (int i = 0; i < 50 && !heard; ++i) {
        const std::vector<long> now = voices_logged(log);
        heard = std::any_of(now.begin() + static_cast<std::ptrdiff_t>(before.size()), now.end(),
                            [](long v) { return v > 0; });
        if (!heard) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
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
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // The top bar under the dim backdrop (and greyed itself): each channel a third or so of its own.
  px = p.at(4, 4);
  ASSERT_TRUE(px);
  const std::array<int, 3> bar{30, 34, 44};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GT((*px)[i], bar[i] / 5) << show(px);
    EXPECT_LT((*px)[i], bar[i] / 2) << show(px);
  }
  // The box's outline across the middle: at least 980 points apart, centred.
  const auto left = p.first_along(p.height() / 2, {60, 140, 240});
  const auto right = p.first_along(p.height() / 2, {60, 140, 240}, true);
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
  const fs::path song = temp_folder("saved-song") / "one note.mid";
  verra::testing::TrackBuilder track;
  track.note_on(0, 0, 40, 100).note_off(240, 0, 40).end();
  const auto bytes = verra::testing::SmfBuilder(0, 1, 480).track(track).bytes();
  std::ofstream(song, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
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
  for (int i = 0; i < 300 && !top; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    top = p.first_down(p.width() / 2, 0, {60, 140, 240});  // the box's outline
  }
  ASSERT_TRUE(top) << "no saved box";
  rendered();
  ASSERT_TRUE(saved) << "nothing was rendered into " << recordings;
  // The box settles at its size; the path's frame is then the first of its fill down the box's
  // middle.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  top = p.first_down(p.width() / 2, 0, {60, 140, 240});
  ASSERT_TRUE(top) << "no saved box";
  const auto frame = p.first_down(p.width() / 2, *top + 4, {16, 18, 22});
  ASSERT_TRUE(frame) << "no path frame in the saved box";
  p.mouse(p.width() / 2, *frame + 6, "click");
  std::optional<std::string> got;
  for (int i = 0; i < 30 && got != saved->string(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = clipboard();
  }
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
  for (int i = 0; i < 500; ++i) {
    glfwPollEvents();
    if (xclip.wait_for(std::chrono::milliseconds(10))) break;
  }
  reader.join();
  EXPECT_EQ(got, text);
  glfwDestroyWindow(w);
  glfwTerminate();
}

// The window program started in a temporary home whose settings file holds `content` (with the
// permission bits `mode`); `shown` tells whether its window showed. The desktop then destroys
// the window (xdotool windowclose), which the program takes as a close.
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
  std::string id;
  for (int i = 0; i < 150 && id.empty(); ++i) {
    if (program.wait_for(std::chrono::milliseconds(100))) break;
    id = run_to_text({"xdotool", "search", "--name", "LowVerra"});
    if (auto nl = id.find('\n'); nl != std::string::npos) id = id.substr(0, nl);
  }
  out.shown = !id.empty();
  if (out.shown) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    run_to_text({"xdotool", "windowclose", id});
  }
  out.exit = program.wait_for(std::chrono::milliseconds(20000));
  return out;
}

// A settings file nested 100,000 deep, or cut short and readable by no one but the superuser,
// is kept aside at start, a small new file takes its place with its permissions, and the window
// destroyed by the desktop ends the program normally.
TEST(Window, HostileSettingsFileAndADestroyedWindow) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (!fretverra::desktop::find_on_path("xdotool")) GTEST_SKIP() << "xdotool is not installed";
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
    const fs::path settings = home / ".config/Verrawork/LowVerra/settings.json";
    const fs::path aside = home / ".config/Verrawork/LowVerra/settings.json.unreadable";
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
