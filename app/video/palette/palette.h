// A photo's vivid colour for the notes, found in CIELAB (D65), and CIELAB to 8-bit sRGB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "app/video/draw/picture.h"

namespace fretverra::video::palette {

// The 8-bit sRGB colour of a CIELAB colour, or nothing when sRGB cannot show it (a linear
// channel outside −0.001 .. 1.001).
std::optional<draw::Colour> rgb(double L, double a, double b);

// The picture's vivid colour (RGB bytes, 3 a pixel): its colours clustered, the candidates of
// chroma 10 or more scored for mid lightness, the share of their hue family and their chroma,
// the winner brought to lightness 45 .. 65 and chroma 60 or more as far as sRGB allows. Without
// a usable colour, a faint blue-grey (#899299).
draw::Colour vivid(std::span<const uint8_t> pixels);

}  // namespace fretverra::video::palette
