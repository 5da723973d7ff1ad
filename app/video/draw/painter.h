// The pictures of a song video: notes falling onto a keyboard under a title band, over a plain
// or photographic background, with a progress bar, a credit line and an end card.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/imaging.h"
#include "app/video/draw/look.h"
#include "app/video/draw/picture.h"
#include "app/video/song.h"
#include "app/video/text/fonts.h"
#include "base/result.h"

namespace fretverra::video::draw {

// The colour table: one column per scheme, in the order of `Role`.
const std::array<Colour, ROLES>& scheme_colours(ThemeName theme);

class Painter {
 public:
  // Prepares everything that does not move; fails only with the background photo's message.
  static verra::Result<Painter> make(song::Song song, Look look);
  static verra::Result<Painter> make(song::Song song, Look look, const imaging::Imaging& imaging);

  // Draws the picture at song time t into a frame of the layout's size (a frame of another
  // size is the caller's fault and stops the program). Every pixel is written.
  void scene(double t, Picture& frame) const;

  song::Song song;
  Look look;
  Picture background;
  std::vector<uint8_t> band;    // rows 0 .. band_rows − 1
  std::vector<uint8_t> bottom;  // rows bottom_first .. height − 1
  Picture card;
  FrameLayout layout;
  text::Fonts fonts;
  double glow_strength;
  double lowest_brightness;
  std::array<Colour, ROLES> colors;
  std::array<std::pair<double, double>, 128> keys{};  // left edge and width
  double speed;

 private:
  Painter(song::Song s, Look l, text::Fonts f);
  Colour note_colour(const song::Note& note) const;
};

// Whether a key is black (C# D# F# G# A#).
inline bool is_black(unsigned key) {
  const unsigned k = key % 12;
  return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
}

}  // namespace fretverra::video::draw
