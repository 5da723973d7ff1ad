/*
 * Helpers that start the real window program under X, find its window with xdotool, read pixels
 * from xwd dumps of the root window and wait by polling until a condition holds. Program ties them
 * together: its constructor makes a temporary home, writes the sliders setting, starts the
 * program, then waits for the window id and a first drawn frame, keeping the window's position,
 * size and pixels per point. The methods taking points map them to screen pixels through x_, y_
 * and ratio_, so they are meaningful only after the window was measured. quit records whether the
 * program ended, and the destructor closes and ends it only when it did not.
 */
#include "window/tests/real_program.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "testing/smf_builder.h"

namespace fretverra::window::testing {

namespace fs = std::filesystem;

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

std::optional<std::string> missing_tool(const std::vector<std::string>& programs) {
  for (const auto& p : programs)
    if (!desktop::find_on_path(p)) return p;
  return std::nullopt;
}

// The process id in the name keeps test processes running at once apart, and the removal first
// clears what an earlier run with the same id left.
fs::path temp_folder(const std::string& name) {
  fs::path p =
      fs::path(VERRA_BINARY_DIR) / "window_test_tmp" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

// The output is read before the wait, and it is returned whether or not the child ended within the
// 5 seconds.
std::string run_to_text(const std::vector<std::string>& words) {
  desktop::Child c(words, true);
  if (!c.started()) return {};
  std::string out = c.read_all();
  c.wait_for(std::chrono::milliseconds(5000));
  return out;
}

// XWD header fields are big-endian 32-bit words, so word i is assembled from bytes 4i to 4i+3,
// most significant first.
std::optional<std::array<int, 3>> pixel_of_xwd(const std::string& xwd, int x, int y) {
  auto word = [&](std::size_t i) {
    const auto* b = reinterpret_cast<const unsigned char*>(xwd.data()) + 4 * i;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
  };
  // Every header word read below lies within the first 80 bytes, so 100 bytes cover them all.
  if (xwd.size() < 100) return std::nullopt;
  const std::uint32_t header = word(0), width = word(4), height = word(5), byte_order = word(7),
                      bpp = word(11), bytes_per_line = word(12), red_mask = word(14),
                      green_mask = word(15), blue_mask = word(16), ncolors = word(19);
  if ((bpp != 24 && bpp != 32) || width == 0 || x < 0 || y < 0 ||
      static_cast<std::uint32_t>(x) >= width || static_cast<std::uint32_t>(y) >= height)
    return std::nullopt;
  const std::size_t n = bpp / 8;
  // Pixel data follows the header and a colour map of 12 bytes per entry; for example header 100,
  // 256 colours, 2560 bytes per line, 32 bits per pixel and (x, y) = (2, 1) give 100 + 3072 + 2560
  // + 8 = 5740.
  const std::size_t at =
      header + 12 * std::size_t{ncolors} + std::size_t{bytes_per_line} * y + n * std::size_t(x);
  if (at + n > xwd.size()) return std::nullopt;
  const auto* b = reinterpret_cast<const unsigned char*>(xwd.data()) + at;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // With byte order 0 the bytes are taken from last to first, so v always ends up with the most
    // significant byte highest.
    const std::size_t k = byte_order == 0 ? n - 1 - i : i;  // 0: least significant byte first
    v = (v << 8) | b[k];
  }
  // Each channel is shifted down to its mask's lowest set bit, so a mask of 0xff0000 shifts by 16;
  // a zero mask gives 0 before the loop, which would otherwise never end.
  auto channel = [&](std::uint32_t mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    return static_cast<int>((v & mask) >> shift);
  };
  return std::array<int, 3>{channel(red_mask), channel(green_mask), channel(blue_mask)};
}

// done is asked before the deadline is checked, so it is asked at least once even when most is
// zero.
bool when(const std::function<bool()>& done, std::chrono::milliseconds most,
          std::chrono::milliseconds rest) {
  const auto end = std::chrono::steady_clock::now() + most;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(rest);
  }
}

std::string window_of(desktop::Child& program, const std::string& name, bool visible,
                      std::chrono::milliseconds most) {
  std::vector<std::string> words{"xdotool", "search"};
  if (visible) words.emplace_back("--onlyvisible");
  words.insert(words.end(), {"--name", name});
  std::string id;
  // The program's end also stops the search; the id is then whatever the last search printed,
  // possibly nothing.
  when(
      [&] {
        if (program.wait_for(std::chrono::milliseconds(0))) return true;
        id = run_to_text(words);
        // xdotool may print several ids; only the first is kept.
        if (auto end = id.find_first_of("\n "); end != std::string::npos) id.resize(end);
        return !id.empty();
      },
      most, std::chrono::milliseconds(10));
  return id;
}

Pixel pixel_when(int x, int y, const std::function<bool(const Pixel&)>& done,
                 std::chrono::milliseconds most) {
  Pixel px;
  when(
      [&] {
        // Each ask takes a fresh picture of the whole screen; a failed xwd run makes the pixel
        // none, which done must accept or reject.
        px = pixel_of_xwd(run_to_text({"xwd", "-root", "-silent"}), x, y);
        return done(px);
      },
      most);
  return px;
}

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

fs::path one_note_song(const std::string& folder, const std::string& name, int ticks) {
  fs::path song = temp_folder(folder) / name;
  verra::testing::TrackBuilder track;
  track.note_on(0, 0, 40, 100).note_off(static_cast<std::uint32_t>(ticks), 0, 40).end();
  const auto bytes = verra::testing::SmfBuilder(0, 1, 480).track(track).bytes();
  std::ofstream(song, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return song;
}

fs::path settings_file(const fs::path& home) {
  return home / ".config/Verrawork/LowVerra/settings.json";
}

// The environment of this test process changes, and children started later inherit it; the XDG
// variables are cleared so that only HOME places the settings.
fs::path settings_at_home(const fs::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("FRETVERRA_HOME", (home / "data").c_str(), 1);
  fs::path settings = settings_file(home);
  fs::create_directories(settings.parent_path());
  return settings;
}

std::optional<Placed> first_frame(desktop::Child& program, const std::string& id,
                                  std::chrono::milliseconds most) {
  Placed at;
  std::string was;
  bool drawn = false;
  when(
      [&] {
        // A program that has ended stops the wait, and drawn stays false, so none is returned.
        if (program.wait_for(std::chrono::milliseconds(0))) return true;
        // "Position: X,Y (screen: 0)" and "Geometry: WxH".
        const std::string g = run_to_text({"xdotool", "getwindowgeometry", id});
        const bool same = g == was;
        was = g;
        const auto position = g.find("Position:");
        const auto geometry = g.find("Geometry:");
        if (position == std::string::npos || geometry == std::string::npos) return false;
        std::sscanf(g.c_str() + position, "Position: %d,%d", &at.x, &at.y);
        std::sscanf(g.c_str() + geometry, "Geometry: %dx%d", &at.w, &at.h);
        at.ratio = std::min(at.w / 1600.0, at.h / 992.0);
        // The geometry must read the same on two asks in a row, so a window still being placed or
        // sized is not measured; a 800×496 window, for instance, gets ratio 0.5 and its corner is
        // sampled 2 pixels in.
        if (!same || at.w <= 0 || at.h <= 0) return false;
        const Pixel corner = pixel_of_xwd(run_to_text({"xwd", "-root", "-silent"}),
                                          at.x + static_cast<int>(4 * at.ratio),
                                          at.y + static_cast<int>(4 * at.ratio));
        drawn = corner && !near(corner, {0, 0, 0});
        return drawn;
      },
      most, std::chrono::milliseconds(100));
  if (!drawn) return std::nullopt;
  return at;
}

Program::Program(const std::string& sliders, const std::vector<std::string>& more) {
  home_ = temp_folder("screen" + sliders);
  settings_at_home(home_);
  // Written before the start so the program reads the sliders setting when it starts.
  std::ofstream(settings()) << "{\"sliders\": \"" << sliders << "\"}";
  std::vector<std::string> words{LOWVERRA_PROGRAM, "--silent"};
  words.insert(words.end(), more.begin(), more.end());
  program_.emplace(words, false);
  id_ = window_of(*program_, "LowVerra");
  // Without a window, w_ and h_ stay 0 and shown() is false.
  if (id_.empty()) return;
  // Measured once its first frame is on the screen.
  if (const auto placed = first_frame(*program_, id_)) {
    x_ = placed->x;
    y_ = placed->y;
    w_ = placed->w;
    h_ = placed->h;
    ratio_ = placed->ratio;
  }
}

Program::~Program() {
  if (!ended_) {
    // The close goes to every window named LowVerra, not just id_, and end() follows in case the
    // window did not take the program down.
    if (!id_.empty()) run_to_text({"xdotool", "search", "--name", "LowVerra", "windowclose"});
    program_->end();
    program_->wait_for(std::chrono::milliseconds(10000));
  }
  fs::remove_all(home_);
}

fs::path Program::settings() const { return settings_file(home_); }

// A point is scaled by ratio_ and moved by the window's position: ratio 0.5, x_ 100 and x 40 give
// screen pixel 120.
std::optional<std::array<int, 3>> Program::at(double x, double y) {
  const std::string shot = run_to_text({"xwd", "-root", "-silent"});
  return pixel_of_xwd(shot, x_ + static_cast<int>(x * ratio_), y_ + static_cast<int>(y * ratio_));
}

Pixel Program::at_when(double x, double y, const std::function<bool(const Pixel&)>& done,
                       std::chrono::milliseconds most) {
  return pixel_when(x_ + static_cast<int>(x * ratio_), y_ + static_cast<int>(y * ratio_), done,
                    most);
}

void Program::key(const char* name) {
  run_to_text({"xdotool", "windowfocus", "--sync", id_});
  run_to_text({"xdotool", "key", name});
}

// The found pixel column is turned back into points; none when a pixel lies beyond the picture.
std::optional<double> Program::first_along(double y, std::array<int, 3> want, bool from_right) {
  const std::string shot = run_to_text({"xwd", "-root", "-silent"});
  for (int i = 0; i < w_; ++i) {
    const int x = from_right ? w_ - 1 - i : i;
    auto px = pixel_of_xwd(shot, x_ + x, y_ + static_cast<int>(y * ratio_));
    if (!px) return std::nullopt;
    if (near(px, want)) return x / ratio_;
  }
  return std::nullopt;
}

std::optional<double> Program::first_down(double x, double y0, std::array<int, 3> want) {
  const std::string shot = run_to_text({"xwd", "-root", "-silent"});
  // The search starts at y0 in pixels and stops at the window's height.
  for (int y = static_cast<int>(y0 * ratio_); y < h_; ++y) {
    auto px = pixel_of_xwd(shot, x_ + static_cast<int>(x * ratio_), y_ + y);
    if (!px) return std::nullopt;
    if (near(px, want)) return y / ratio_;
  }
  return std::nullopt;
}

void Program::mouse(double x, double y, const char* what) {
  run_to_text({"xdotool", "mousemove", std::to_string(x_ + static_cast<int>(x * ratio_)),
               std::to_string(y_ + static_cast<int>(y * ratio_))});
  run_to_text({"xdotool", what, "1"});
}

std::optional<int> Program::quit() {
  if (!id_.empty()) key("ctrl+q");
  auto status = program_->wait_for(std::chrono::minutes(1));
  // ended_ is set only when an exit status came, so the destructor otherwise still closes and ends
  // the program.
  ended_ = status.has_value();
  return status;
}

}  // namespace fretverra::window::testing
