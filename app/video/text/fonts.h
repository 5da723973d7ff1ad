// The video's text: the built-in faces, which face draws a character, advances, fitting a text
// to a width, and drawing it into an RGB picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/video/draw/picture.h"

namespace fretverra::video::text {

// One parsed font face (FreeType, unhinted).
class Face;

class Fonts {
 public:
  // Manrope SemiBold and ExtraBold, with DejaVu Sans and DejaVu Sans Bold as the faces for
  // characters Manrope lacks; all built into the program.
  static Fonts make();
  // The same without the fallback faces.
  static Fonts without_fallbacks();

  Fonts(Fonts&&) noexcept;
  Fonts& operator=(Fonts&&) noexcept;
  ~Fonts();

  // Which face draws a character: the built-in face when it has the glyph; white space always
  // in the built-in face (its glyph 0 when missing); else the fallback when it has the glyph;
  // else the built-in face's missing-glyph shape.
  std::pair<const Face*, uint32_t> face(bool bold, char32_t c) const;
  bool is_builtin(const Face* face) const;

  // One (character, advance) per character of the UTF-8 text; advances are whole pixels.
  std::vector<std::pair<char32_t, float>> advances(std::string_view text, bool bold,
                                                   float size) const;
  float width(std::string_view text, bool bold, float size) const;

  // Shrinks the text by 2 pixels at a time from `start` while it is wider than `width` and the
  // size is above `minimum`; if it is still too wide, cuts it and ends it with "…".
  std::pair<std::string, float> fit(std::string_view text, bool bold, float start, float minimum,
                                    float width) const;

  // Draws the text with its left end (or its middle when centred) at x and its baseline at y.
  void draw(std::span<uint8_t> bytes, std::size_t picture_width, std::string_view text, bool bold,
            float size, double x, double y, bool centred, draw::Colour colour) const;

 private:
  struct Library;
  Fonts();
  std::unique_ptr<Library> lib_;
};

}  // namespace fretverra::video::text
