/*
 * Reads the orientation value from a TIFF block, checking every offset against the block's size.
 * tiff_orientation parses the byte order, the first directory and its 12-byte entries.
 * app1_orientation strips the JPEG EXIF prefix before calling it, and transform_code turns the
 * result into the code that open stores.
 */
#include "app/video/backdrop/exif.h"

#include <cstring>

namespace fretverra::video::backdrop {

std::optional<uint16_t> tiff_orientation(std::span<const uint8_t> t) {
  // Eight bytes cover the byte-order mark, the number 42 and the first directory's offset.
  if (t.size() < 8) return std::nullopt;
  bool little;
  if (t[0] == 'I' && t[1] == 'I') {
    little = true;
  } else if (t[0] == 'M' && t[1] == 'M') {
    little = false;
  } else {
    return std::nullopt;
  }
  const auto u16 = [&](std::size_t at) -> uint32_t {
    // Both readers follow the order named by "II" (little-endian) or "MM" (big-endian).
    return little ? t[at] | t[at + 1] << 8 : t[at] << 8 | t[at + 1];
  };
  const auto u32 = [&](std::size_t at) -> uint32_t {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return std::nullopt;
  const uint64_t ifd = u32(4);
  // The directory must start inside the block and leave room for its 2-byte entry count.
  if (ifd > t.size() || t.size() - ifd < 2) return std::nullopt;
  const uint64_t entries = u16(ifd);
  // All entries must fit. A 22-byte block with its directory at offset 8 allows (22 − 8 − 2) / 12
  // = 1 entry, so every later read stays in range.
  if (entries > (t.size() - ifd - 2) / 12) return std::nullopt;
  for (uint64_t e = 0; e < entries; ++e) {
    const std::size_t at = static_cast<std::size_t>(ifd + 2 + e * 12);
    // The first entry with tag 274 decides; any later one is never looked at.
    if (u16(at) != 274) continue;
    const uint32_t type = u16(at + 2), count = u32(at + 4);
    if (count != 1) return std::nullopt;
    // With a count of 1, every accepted type fits in the entry's 4-byte value field, so the value
    // is read in place. For SHORT in either byte order, it is the field's first two bytes.
    const std::size_t value = at + 8;
    int64_t v;
    switch (type) {
      case 1:  // BYTE
        v = t[value];
        break;
      case 6:  // SBYTE
        // An SBYTE is signed; negatives are refused below.
        v = static_cast<int8_t>(t[value]);  // NOLINT(bugprone-signed-char-misuse)
        break;
      case 3:  // SHORT
        v = u16(value);
        break;
      case 8:  // SSHORT
        v = static_cast<int16_t>(u16(value));
        break;
      case 4:  // LONG
        v = u32(value);
        break;
      case 9:  // SLONG
        v = static_cast<int32_t>(u32(value));
        break;
      default: return std::nullopt;
    }
    // Signed or 32-bit values outside 0..65535 give nothing rather than a wrapped number.
    if (v < 0 || v > 65535) return std::nullopt;
    return static_cast<uint16_t>(v);
  }
  return std::nullopt;
}

std::optional<uint16_t> app1_orientation(std::span<const uint8_t> app1) {
  static const uint8_t tag[6] = {'E', 'x', 'i', 'f', 0, 0};
  if (app1.size() < 6 || std::memcmp(app1.data(), tag, 6) != 0) return std::nullopt;
  // TIFF offsets count from the TIFF header, so the 6-byte prefix is cut off before parsing.
  return tiff_orientation(app1.subspan(6));
}

uint32_t transform_code(uint16_t orientation) {
  switch (orientation) {
    case 2: return 8;
    case 3: return 2;
    case 4: return 16;
    case 5: return 11;
    case 6: return 1;
    case 7: return 9;
    case 8: return 3;
    default: return 0;
  }
}

}  // namespace fretverra::video::backdrop
