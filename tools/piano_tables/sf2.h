// A bounded reader of SoundFont 2 files: the sample data and the headers that say which sample
// plays which keys and velocities of a preset. Every chunk size is checked against its parent
// before anything is read or allocated from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace piano_tables::sf2 {

struct SampleHeader {
  std::string name;
  std::uint32_t start = 0, end = 0;  // sample frames in the smpl chunk, [start, end)
  std::uint32_t rate = 0;
  std::uint8_t root_key = 60;  // original pitch
  std::int8_t correction = 0;  // cents
  std::uint16_t link = 0;
  std::uint16_t type = 1;  // 1 mono, 2 right, 4 left
};

// One zone of a preset: keys and velocities (from the preset and instrument zones) and the
// sample it plays.
struct Zone {
  std::uint8_t key_lo = 0, key_hi = 127, vel_lo = 0, vel_hi = 127;
  std::uint32_t sample = 0;  // index into samples
};

struct Preset {
  std::string name;
  std::uint16_t program = 0, bank = 0;
  std::vector<Zone> zones;
};

struct File {
  std::vector<std::int16_t> data;  // the smpl chunk
  std::vector<SampleHeader> samples;
  std::vector<Preset> presets;

  // The frames of a sample as floats in [-1, 1); empty when its range lies outside the data.
  std::vector<float> frames(const SampleHeader& s) const;
};

// Reads a whole file's bytes.
verra::Result<File> read(std::string_view bytes);

}  // namespace piano_tables::sf2
