// A MIDI file as the video draws it: every completed note with its start and end in seconds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace fretverra::video::song {

struct Note {
  double start = 0.0;  // seconds from the start of the file to the note-on
  double end = 0.0;    // seconds to the note-off (or the velocity-0 note-on that ends it)
  uint8_t key = 0;
  uint8_t channel = 0;
  uint8_t velocity = 0;  // 1..127
};

struct Song {
  std::vector<Note> notes;     // sorted by start; equal starts in the order of their note-ons
  double seconds = 0.0;        // time of the last event of any kind; 0 without events
  bool part_channels = false;  // some note lies on channel 10, 11 or 12
  uint8_t lowest = 21;         // the drawn keyboard's lowest key
  uint8_t highest = 108;       // and its highest

  // The notes of a whole Standard MIDI File, or a sentence for the user. Reads no file.
  static verra::Result<Song> read(std::span<const uint8_t> bytes);
};

// The title a video shows for a MIDI file when the user gives none: the file name without its
// last extension, underscores as blanks, white space collapsed. Never fails; may be empty.
std::string title_of(const std::filesystem::path& path);

}  // namespace fretverra::video::song
