// A box blur along the lines of a picture, the building block of the blurred background.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fretverra::video::backdrop {

// One box-blur pass, in place, along `lines` lines of `count` pixels (3 bytes each): line l
// starts at byte l × line_step and its pixels lie pixel_step bytes apart. Each pixel becomes the
// mean (rounded half up) of the 2 × radius + 1 pixels around it as they were before the pass,
// the end pixels repeated beyond the line.
void blur(uint8_t* bytes, std::size_t count, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::size_t radius);

}  // namespace fretverra::video::backdrop
