// The real window program driven as a user would under an X server (xvfb-run gives one): started
// in a temporary home, its window found with xdotool, keys and clicks sent with xdotool, and its
// screen read back from xwd pictures.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/child.h"

namespace fretverra::window::testing {

// True when DISPLAY names an X display.
bool have_display();
// The first of the programs that is not on PATH; none when all are there.
std::optional<std::string> missing_tool(const std::vector<std::string>& programs);

// A fresh folder under the build tree.
std::filesystem::path temp_folder(const std::string& name);

// Runs the words and gives what they printed (empty when they could not run).
std::string run_to_text(const std::vector<std::string>& words);

// The pixel (r, g, b) at (x, y) of an XWD picture of the whole screen, or none.
std::optional<std::array<int, 3>> pixel_of_xwd(const std::string& xwd, int x, int y);

// Asks `done` until it answers true or `most` has passed (a busy machine is slow), resting
// `rest` between asks; its last answer. Every wait of these tests for what a program does is
// this one.
bool when(const std::function<bool()>& done, std::chrono::milliseconds most = std::chrono::seconds(30),
          std::chrono::milliseconds rest = std::chrono::milliseconds(50));

// The first window whose name matches `name` (xdotool's pattern), looked for until the program
// ends or `most` has passed; empty when none showed. `visible` looks among shown windows only.
std::string window_of(desktop::Child& program, const std::string& name, bool visible = false,
                      std::chrono::milliseconds most = std::chrono::seconds(60));

using Pixel = std::optional<std::array<int, 3>>;

// Where a window of the program is on the screen, in pixels, and its pixels per point.
struct Placed {
  int x = 0, y = 0, w = 0, h = 0;
  double ratio = 1;
};
// The window `id` of the program once its first frame is on the screen: the corner of the top
// bar no longer black where the same measure finds it twice. Looked for until the program ends
// or `most` has passed (a busy machine draws late); none when it was not drawn.
std::optional<Placed> first_frame(desktop::Child& program, const std::string& id,
                                  std::chrono::milliseconds most = std::chrono::seconds(60));

// Takes pictures of the whole screen until the pixel at (x, y) satisfies `done` or `most` has
// passed (a busy machine draws late); the last pixel read.
Pixel pixel_when(int x, int y, const std::function<bool(const Pixel&)>& done,
                 std::chrono::milliseconds most = std::chrono::seconds(30));

// True when the pixel is within 3 of the colour in every channel.
bool near(const std::optional<std::array<int, 3>>& px, std::array<int, 3> want);
// The pixel as "r,g,b" for a failure message.
std::string show(const std::optional<std::array<int, 3>>& px);

// A MIDI file of one note (key 40 on channel 1, from the start for `ticks` of 480 a beat at the
// default tempo) written as `name` in a fresh folder under the build tree.
std::filesystem::path one_note_song(const std::string& folder, const std::string& name, int ticks);

// The settings file of the programs whose home is `home`.
std::filesystem::path settings_file(const std::filesystem::path& home);
// Makes `home` the home of the programs started from now on and gives the path of their
// settings file, its folders made.
std::filesystem::path settings_at_home(const std::filesystem::path& home);

// The program in a temporary home with a sliders setting (and more words for its command
// line), its window found and measured.
class Program {
 public:
  explicit Program(const std::string& sliders, const std::vector<std::string>& more = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool shown() const { return !id_.empty() && w_ > 0 && h_ > 0; }
  const std::filesystem::path& home() const { return home_; }
  // The settings file the program keeps.
  std::filesystem::path settings() const;
  // The screen in points: its width and height.
  double width() const { return w_ / ratio_; }
  double height() const { return h_ / ratio_; }
  // The pixel under a point of the screen, from a fresh picture.
  std::optional<std::array<int, 3>> at(double x, double y);
  // The pixel under a point once it satisfies `done`, from fresh pictures taken until then or
  // until `most` has passed; the last one read.
  Pixel at_when(double x, double y, const std::function<bool(const Pixel&)>& done,
                std::chrono::milliseconds most = std::chrono::seconds(30));
  // A key pressed with the window focused (xdotool's names: "F1", "Down", "Return", "space").
  void key(const char* name);
  // The first x (in points) along the row at y, from the left or from the right, whose pixel is
  // near the colour, from one picture.
  std::optional<double> first_along(double y, std::array<int, 3> want, bool from_right = false);
  // The first y (in points) down the column at x from y0 whose pixel is near the colour, from
  // one picture.
  std::optional<double> first_down(double x, double y0, std::array<int, 3> want);
  // Moves the pointer to the point and does what xdotool names ("click", "mousedown", ...).
  void mouse(double x, double y, const char* what);
  // Quits with Ctrl+Q and waits for a normal end: the exit status, none when the program still
  // ran after a minute.
  std::optional<int> quit();

 private:
  std::filesystem::path home_;
  std::optional<desktop::Child> program_;
  std::string id_;
  int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  double ratio_ = 1;
  bool ended_ = false;
};

}  // namespace fretverra::window::testing
