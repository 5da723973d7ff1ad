// The play subcommand: the tool as a live instrument. It builds the engine from the sound
// options, starts the player and feeds it from a MIDI file streamed in real time, a MIDI input
// port and the composer's OSC messages, keeping a status line up to date once a second, until
// the duration, the file's end and its quiet, or the process's end.
#pragma once

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/cli/command.h"
#include "app/cli/live_devices.h"
#include "app/failure.h"
#include "app/render/render_steps.h"

namespace fretverra::play {

// The end of a file that has played out: with no voice sounding and both output peaks under
// 0.00001 at every check, play ends at the first check more than two seconds after the first
// quiet one.
class QuietEnd {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // One check; true when play ends.
  bool check(Instant now, uint64_t voices, float peak);

 private:
  Instant since_{};
  bool quiet_ = false;  // since_ holds the first quiet check
};

// Plays as the options say; the port listing to `out`, everything else to `err`. Failures end
// with status 2.
Outcome run(PlayArgs args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            const SoundSource& sound = sound_source());

}  // namespace fretverra::play
