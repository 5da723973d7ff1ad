// MIDI ports over RtMidi: the ALSA sequencer where this machine has one, else JACK MIDI when a
// JACK server runs (this program never starts one). Inputs deliver every message but clock
// and active sensing, system exclusive messages whole; outputs send a message of up to three
// bytes or a whole system exclusive message, and, when dropped, turn off the notes they left
// on and lift the pedals of all 16 channels before they close.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/player/midi_input.h"
#include "app/player/midi_ports.h"
#include "base/result.h"

namespace fretverra::devices {

enum class MidiSystem { Alsa, Jack };

// The ALSA sequencer when /dev/snd/seq exists, else JACK.
MidiSystem midi_system();

std::vector<std::string> output_ports(MidiSystem system);
std::vector<std::string> input_ports(MidiSystem system);
// Opens the output port `wanted` names (see `midiout::choose_port`).
verra::Result<midiout::Connected> connect_output(std::string_view wanted, MidiSystem system);
// Opens the first input port whose name holds `wanted`, ignoring case; `callback` is called on
// the library's thread for every message until the input is dropped.
verra::Result<player::ListeningInput> open_input(std::string_view wanted,
                                                 player::MidiCallback callback, MidiSystem system);

}  // namespace fretverra::devices

namespace fretverra::midiout {

// The names of the output ports, in the system's order.
std::vector<std::string> ports();
// Opens an output port by its name or part of it: the port and its full name, or "no MIDI
// output port matching …" or "cannot open MIDI output '{name}': {reason}".
verra::Result<Connected> connect(std::string_view wanted);

}  // namespace fretverra::midiout

namespace fretverra::player {

// The names of the input ports, in the system's order.
std::vector<std::string> midi_ports();
// Opens an input port by part of its name with `callback`: the open input and its full name,
// or "no MIDI input matching '{}'" or "cannot open MIDI input '{}': {}".
verra::Result<ListeningInput> open_midi_input(std::string_view wanted, MidiCallback callback);

}  // namespace fretverra::player
