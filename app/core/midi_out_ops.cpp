// MIDI out mode: the open file's notes and the composer's go to a MIDI port instead of the sound.
#include <string>

#include "app/core/app.h"

namespace fretverra::live {

void App::set_midi_out(bool /*on*/) {}

verra::Result<std::string> App::reopen_midi_out() { return midi_out_port; }

void App::route_osc(bool /*on*/) {}

}  // namespace fretverra::live
