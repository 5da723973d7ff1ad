// The MIDI file of the compare tests: the sustain pedal down at 0, then a note every 0.1 s
// (on for 50 ms) for 4 s.
#pragma once

#include <filesystem>
#include <fstream>

#include "testing/smf_builder.h"

namespace fretverra::compare {

inline void write_pedal_song(const std::filesystem::path& path) {
  verra::testing::TrackBuilder t;  // 960 ticks a second
  t.controller(0, 0, 64, 127);
  for (int i = 0; i < 40; ++i) t.note_on(i == 0 ? 0 : 48, 0, 60, 90).note_off(48, 0, 60);
  t.end();
  const auto bytes = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace fretverra::compare
