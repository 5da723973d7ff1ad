// The MIDI thru target: while it holds a port, what the keyboards and the keyboard take play
// goes to that port instead of the sound thread. Shared by the application object, the MIDI
// input callback and the take player; the port is written only under `lock`.
#pragma once

#include <memory>
#include <mutex>

#include "app/player/midi_out.h"

namespace fretverra::player {

struct ThruPort {
  std::mutex lock;
  // Absent: thru is off and MIDI input plays the instrument.
  std::unique_ptr<midiout::Port> port;
  // With a port: incoming MIDI is forwarded. Clear when the port is the input device itself,
  // which would feed the messages back into it.
  bool pass_input = false;
};

}  // namespace fretverra::player
