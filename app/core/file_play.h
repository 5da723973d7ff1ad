// MIDI file playback: the open file's transport, its activity profile for the timeline and its
// channel messages for MIDI out.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/player/midi_follow.h"
#include "app/player/midi_song.h"
#include "app/player/transport.h"
#include "base/result.h"
#include "engine/midi_events.h"

namespace fretverra::live {

// The parts of a file's activity profile.
inline constexpr std::size_t PROFILE_PARTS = 600;

// One channel message of the file for MIDI out, at its time in seconds.
using OutMessage = midiout::TimedMessage;

// The thread that plays the file on a MIDI port while MIDI out is on, and the port's full name.
struct FileSender {
  midiout::Sender sender;
  std::string port;
};

// The open MIDI file.
struct FilePlay {
  std::optional<double> start_point;  // seconds, within 0..length
  std::filesystem::path path;
  std::array<float, PROFILE_PARTS> profile{};
  std::vector<OutMessage> out;
  double length = 0.0;  // the last event's time
  std::optional<player::Transport> transport;  // none while opened without playing
  // Declared after the transport so that it stops (silencing its port) first.
  std::optional<FileSender> sender;
};

// True while the open file plays: it has a transport that is neither stopped nor ended.
bool file_playing(const std::optional<FilePlay>& file);

// The status line's sentence while the file at `path` plays: "Playing " and the file's name.
std::string playing_sentence(const std::filesystem::path& path);

// A MIDI file read for playing: its record (not playing yet) and its events.
struct ReadFile {
  FilePlay play;
  std::vector<fretverra_core::midi::Event> events;
};

// Reads the MIDI file at `path`: the record and the events, or why it can't be played (without
// a full stop).
verra::Result<ReadFile> read_midi_file(const std::filesystem::path& path);

// The application's file playback: the open MIDI file and its place.
class FilePlayback {
 public:
  // Moves the position by `seconds` (negative: back), within the file.
  void jump(double seconds);
  // Moves to the start point, when one is set.
  void to_origin();
  // Sets the start point at `seconds` and moves there, or clears it.
  void set_origin(bool set, double seconds);

  std::optional<FilePlay> file_play;
  std::optional<std::filesystem::path> midi_file;  // the MIDI file that is open
};

// How much sounds along the file: every note weighs its velocity squared over the parts it
// sounds in (held on by the sustain pedal past its note-off), up to the last event.
std::array<float, PROFILE_PARTS> activity_profile(std::span<const fretverra_core::midi::Event> events);

// The file's notes and pedals as MIDI out messages (a note-on of velocity 0 as velocity 1).
std::vector<OutMessage> out_messages(std::span<const fretverra_core::midi::Event> events);

}  // namespace fretverra::live
