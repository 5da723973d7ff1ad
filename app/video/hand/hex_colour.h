// A colour typed as "#RRGGBB".
#pragma once

#include <optional>
#include <string_view>

#include "app/video/draw/picture.h"

namespace fretverra::video::hand {

// Red, green and blue of exactly "#" and six hexadecimal digits of either case; else none.
std::optional<draw::Colour> hex_colour(std::string_view text);

}  // namespace fretverra::video::hand
