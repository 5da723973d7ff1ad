// The application's MIDI routing: the MIDI input and its port, the MIDI out port and mode, the
// kept port choices, MIDI thru, and the pedals that come back when thru goes off.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/core/instant.h"
#include "app/player/midi_input.h"

namespace fretverra::live {

class MidiRouting {
 public:
  std::optional<std::string> midi_in_name;
  std::optional<std::string> lost_midi_in;
  std::string midi_out_port;
  Instant next_midi_check;
  // Kept choices of the settings file, read at start.
  std::optional<std::string> kept_midi_out, kept_midi_in;
  std::unique_ptr<player::MidiInput> midi_input;
  bool thru_on = false;
  bool midi_out_on = false;  // MIDI out mode: the instrument is silent, the notes go to the port
  // The same, for the file's MIDI-out sender thread.
  std::shared_ptr<std::atomic<bool>> midi_out_shared = std::make_shared<std::atomic<bool>>(false);
  std::optional<Instant> pedal_restore;         // set when thru goes off
  std::array<std::uint8_t, 3> saved_pedals{};   // sustain, sostenuto, soft when thru went off
  std::array<std::uint8_t, 3> screen_pedals{};  // as the on-screen pedal last set them
  bool midi_out_lost = false;                   // the chosen MIDI out port has disappeared
};

}  // namespace fretverra::live
