// The application's MIDI routing: the MIDI input and its port, the MIDI out port and mode, the
// kept port choices, MIDI thru, and the pedals that come back when thru goes off.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/instant.h"
#include "app/player/midi_input.h"
#include "app/player/thru_port.h"

namespace fretverra::live {

class MidiRouting {
 public:
  // True when the MIDI out port is the MIDI input's own device.
  bool keyboard_loops() const;
  // True when one of `ports` contains the MIDI out name (any case).
  bool out_connected(const std::vector<std::string>& ports) const;
  // MIDI out mode on or off, for the frame's work and for the file's sender thread.
  void set_out_mode(bool on);
  // The MIDI input closed, before another is sought.
  void close_input();
  // The MIDI input opened under its full name; thru passes what comes in unless that would
  // feed it back into the same device.
  void take_input(std::unique_ptr<player::MidiInput> input, std::string name);
  // Thru going off: the on-screen pedals are put aside, to come back 60 ms later.
  void thru_off(Instant now);
  // The pedals put aside when thru went off, once their time has come (given once).
  std::optional<std::array<std::uint8_t, 3>> pedals_due(Instant now);
  // Sends three bytes to the thru port: true when there was a port to send to.
  static bool thru_send(player::ThruPort& target, const std::array<std::uint8_t, 3>& message);

  std::optional<std::string> midi_in_name;
  std::optional<std::string> lost_midi_in;
  std::string midi_out_port;
  Instant next_midi_check;
  // Kept choices of the settings file, read at start.
  std::optional<std::string> kept_midi_out, kept_midi_in;
  std::unique_ptr<player::MidiInput> midi_input;
  // MIDI thru's port: while it holds one, the keyboards play there.
  std::shared_ptr<player::ThruPort> thru = std::make_shared<player::ThruPort>();
  bool thru_on = false;
  bool midi_out_on = false;  // MIDI out mode: the instrument is silent, the notes go to the port
  // The same, for the file's MIDI-out sender thread.
  std::shared_ptr<std::atomic<bool>> midi_out_shared = std::make_shared<std::atomic<bool>>(false);
  std::optional<Instant> pedal_restore;         // set when thru goes off
  std::array<std::uint8_t, 3> saved_pedals{};   // sustain, sostenuto, soft when thru went off
  std::array<std::uint8_t, 3> screen_pedals{};  // as the on-screen pedal last set them
  bool midi_out_lost = false;                   // the chosen MIDI out port has disappeared
};

// The row a MIDI out chooser starts on: the port named `wanted` (any case), else the first that
// contains it when it is not empty, else the first.
std::size_t midi_out_selection(const std::vector<std::string>& ports, std::string_view wanted);

// The user's message for a MIDI out port that cannot be opened; the reason goes to standard
// error.
std::string cannot_send(std::string_view name, std::string_view reason);

}  // namespace fretverra::live
