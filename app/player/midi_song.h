// A song for a MIDI output: timed three-byte messages, notes and the sustain, sostenuto and soft
// pedals only, in time order, made from a Standard MIDI File or from a file's events.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "app/player/midi_out.h"
#include "base/result.h"
#include "engine/midi_events.h"

namespace fretverra::midiout {

// A message at a time in seconds from the song's start.
struct TimedMessage {
  double time = 0.0;
  Message message{};

  friend bool operator==(const TimedMessage&, const TimedMessage&) = default;
};

struct Song {
  std::vector<TimedMessage> messages;

  // Reads the file whole ("{path}: {system text}") and parses it with every channel kept
  // ("invalid MIDI file: {}").
  static verra::Result<Song> load(const std::filesystem::path& path);
  // The events as messages: note-ons (NoteOn, velocity 0 sent as 1, above 127 as 127),
  // note-offs and the controllers 64, 66 and 67 (Sustain, Sostenuto, Soft); other kinds are
  // left out.
  static Song of(std::span<const fretverra_core::midi::Event> events);

  // The last message's time, 0 for an empty song.
  double last_time() const { return messages.empty() ? 0.0 : messages.back().time; }

  friend bool operator==(const Song&, const Song&) = default;
};

}  // namespace fretverra::midiout
