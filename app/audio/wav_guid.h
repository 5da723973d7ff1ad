// The sub-format GUID of the WAV extensible form: two bytes of format tag (PCM 1, IEEE float
// 3) followed by this standard tail.
#pragma once

#include <array>

namespace fretverra {

inline constexpr std::array<unsigned char, 14> WAV_GUID_TAIL{
    0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

}  // namespace fretverra
