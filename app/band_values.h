// The values of the band render's options: --band-part CH=DB=FILE, --part-preset CH=NAME and
// --band-level-db. Each reader gives the value or the sentence the parser shows for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "base/result.h"

namespace fretverra {

// One --band-part value.
struct BandPart {
  std::uint8_t channel = 1;  // 1 to 16
  float level_db = 0;        // -60 to +12
  std::filesystem::path file;
};

// One --part-preset value: the channel (1 to 16) and a preset name as --preset takes it.
using PartPreset = std::pair<std::uint8_t, std::string>;

verra::Result<float> band_level_db(const std::string& text);
verra::Result<PartPreset> part_preset(const std::string& text);
verra::Result<BandPart> band_part(const std::string& text);

}  // namespace fretverra
