// The GUI's fonts: the faces embedded in the program, built into the toolkit's atlas as three
// families (proportional, "strong", monospace) at the window's pixel density, so that text is
// sharp at any zoom while every size stays in points.
#pragma once

#include <span>

struct ImFont;
struct ImFontAtlas;

namespace fretverra::live::gui {

enum class Family { Proportional, Strong, Mono };

// A family at a size in points.
struct Font {
  Family family = Family::Proportional;
  float size = 13.0f;
};

// The size in points the faces are baked at (times the pixel density).
inline constexpr float BAKED_SIZE = 13.0f;

// Clears the atlas and adds the three families, baked at BAKED_SIZE × `ratio` pixels with the
// FreeType builder, then builds it. The proportional family is the atlas's first font (the
// toolkit's default), "strong" the second, monospace the third.
void set_up_fonts(ImFontAtlas& atlas, float ratio);

// The family's face in the current toolkit context.
ImFont* face(Family family);

// The characters every family holds beyond Latin: punctuation, arrows and the shapes the
// screens use (● ■ ▶ and the like).
std::span<const unsigned short> glyph_ranges();

}  // namespace fretverra::live::gui
