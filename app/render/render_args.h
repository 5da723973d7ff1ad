// The render's options: one performance rendered to a file (or band parts to a file each),
// with its sound, sample rate and form, levels and reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/audio/audio_file.h"
#include "app/band_values.h"
#include "app/sound_args.h"

namespace fretverra {

struct RenderArgs {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  SoundArgs sound;
  std::uint32_t rate = 48000;
  Format format = Format::F32;
  std::optional<std::uint8_t> channel;
  std::optional<float> band_level_db;
  std::vector<BandPart> band_part;
  std::vector<PartPreset> part_preset;
  double max_tail = 15;
  std::optional<double> normalize;
  std::optional<double> loudness;
  std::optional<std::filesystem::path> report;
  std::optional<std::filesystem::path> load_report;
};

}  // namespace fretverra
