// The orientation tag of a photo's EXIF block: a bounded reader of the first TIFF directory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace fretverra::video::backdrop {

// The orientation (tag 274) of the first image directory of a TIFF block (as held by a PNG's
// eXIf chunk), or nothing when the block is malformed or the tag is missing or is not one whole
// number from 0 to 65535 (byte, short or long, signed or not).
std::optional<uint16_t> tiff_orientation(std::span<const uint8_t> tiff);

// The same for a JPEG APP1 segment's data: "Exif", two zero bytes, then the TIFF block.
std::optional<uint16_t> app1_orientation(std::span<const uint8_t> app1);

// WIC's bitmap transform code for an EXIF orientation: 2 → 8 (flip horizontally), 3 → 2
// (rotate 180°), 4 → 16 (flip vertically), 5 → 11, 6 → 1 (rotate 90°), 7 → 9, 8 → 3 (rotate
// 270°); 0, 1 and anything above 8 → 0.
uint32_t transform_code(uint16_t orientation);

}  // namespace fretverra::video::backdrop
