// The send subcommand: a MIDI file played out of a MIDI output port in real time from a chosen
// time, for another instrument, until the song has played out or a key is pressed; then every
// note still sounding is ended and every controller sent is set back to 0.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <unistd.h>

#include "app/cli/command.h"
#include "app/cli/live_devices.h"
#include "app/failure.h"
#include "app/player/midi_follow.h"
#include "app/player/midi_song.h"

namespace fretverra::midiout {

// A time text: seconds, or minutes:seconds split at the last ':' (each side trimmed, read as a
// decimal number; the time is left × 60 + right). Any sign and size; none for a text that is
// not a time, and for not-a-number and infinite times, which would never be reached.
std::optional<double> parse_time(std::string_view text);

// The song's position in seconds, asked by the sending thread at every step.
using Position = std::function<double()>;

// The thread that sends the song; releasing it stops the thread, which silences the port
// (note-offs for sounding notes, 0 for every controller sent) and then releases it.
class Sending {
 public:
  virtual ~Sending() = default;
};
using StartSending = std::function<std::unique_ptr<Sending>(Song, std::unique_ptr<Port>, Position)>;

// The MIDI-out follower on the port, stepped every millisecond along `position`: once the
// position runs steadily it re-sends the last sustain, sostenuto and soft-pedal values found
// before it, for each channel, and starts at the first message at or after it; then it sends
// every message whose time has come.
std::unique_ptr<Sending> start_following(Song song, std::unique_ptr<Port> port, Position position);

// Sends as the options say, waiting for keys on the terminal `terminal_fd`. The port listing
// goes to `out`, the sending line to `err`. Failures end with status 2.
Outcome run(const SendArgs& args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            int terminal_fd = STDIN_FILENO, const StartSending& start = start_following);

}  // namespace fretverra::midiout
