// How a song video looks, and the fixed geometry of its two shapes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/video/draw/picture.h"

namespace fretverra::video::draw {

enum class PictureLook : uint8_t { AsIs = 0, Dimmed = 1, Blurred = 2 };
enum class ThemeName : uint8_t { Verra = 0, Warm = 1, Light = 2 };

struct Look {
  std::string title;
  std::string second_line;  // empty for none
  std::string credit;       // "Made with " and a program's name, for instance
  std::optional<std::filesystem::path> picture;
  double picture_position = 0.5;  // 0 keeps the photo's left or top edge, 1 its right or bottom
  PictureLook picture_look = PictureLook::AsIs;
  std::optional<Colour> note_color;  // one colour for every note and lit key
  bool tag = true;                   // the credit and the maker's address along the bottom
  bool end_card = true;
  bool progress_bar = true;
  bool landscape = false;
  ThemeName theme = ThemeName::Verra;
};

// The maker's web address on the bottom line and the end card.
inline constexpr const char* MAKER_ADDRESS = "verrawork.com";

struct FrameLayout {
  uint32_t width, height;
  double margin;
  uint32_t band_rows, fade_end;
  float second_size, second_base;
  double bar_top, bar_bottom;
  double fall_top, hit, keys_height, look_ahead;
  uint32_t bottom_first;
  float credit_size, credit_base, address_size, address_base;
  uint32_t icon_size, icon_top;
  float made_size, made_base, end_address_size, end_address_base;
  double glow_x, glow_y, glow_rx, glow_ry;
  float title_start, title_min, title_base;
  float name_start, name_min, name_base;
  bool one_line;
};

inline constexpr FrameLayout TALL{1080, 1920, 72,  312,  400, 34,   290, 330, 336, 300, 1500, 115,
                                  2.6,  1670, 32,  1742, 32,  1790, 150, 560, 40,  830, 54,   1040,
                                  540,  806,  700, 600,  84,  56,   236, 64,  44,  910, false};
inline constexpr FrameLayout WIDE{1920, 1080, 96,  190,  240, 30,   158, 186, 192, 200, 750, 180,
                                  2.0,  980,  28,  1034, 28,  1034, 130, 250, 36,  480, 48,  670,
                                  960,  480,  900, 520,  64,  44,   112, 60,  44,  556, true};

// The colour roles of a scheme, in the order of `Painter::colors`.
enum Role : std::size_t {
  BACKGROUND,
  OCTAVE_LINES,
  HIT_LINE,
  KEYBOARD_BED,
  WHITE_KEY,
  BLACK_KEY,
  CHANNEL_10,
  CHANNEL_11,
  OTHER_NOTES,
  TITLE,
  SECOND_LINE,
  BAR_TRACK,
  BAR_FILL,
  ADDRESS,
  GLOW,
  ROLES
};

}  // namespace fretverra::video::draw
