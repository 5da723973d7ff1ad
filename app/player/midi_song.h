// A Standard MIDI File as timed three-byte messages for a MIDI output: notes and the sustain,
// sostenuto and soft pedals only, in time order.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/player/midi_out.h"
#include "base/result.h"
#include "engine/midi_events.h"

namespace fretverra::midiout {

struct Song {
  struct Timed {
    double time = 0.0;  // seconds from the song's start
    Message message{};

    friend bool operator==(const Timed&, const Timed&) = default;
  };
  std::vector<Timed> messages;

  // Reads the file whole ("{path}: {system text}") and parses it with every channel kept
  // ("invalid MIDI file: {}").
  static verra::Result<Song> load(const std::filesystem::path& path);
  // The events as messages: note-ons (velocity 0 sent as 1, above 127 as 127), note-offs and
  // the controllers 64, 66 and 67; other kinds are left out.
  static Song of(std::span<const fretverra_core::midi::Event> events);

  // The last message's time, 0 for an empty song.
  double last_time() const { return messages.empty() ? 0.0 : messages.back().time; }
};

}  // namespace fretverra::midiout
