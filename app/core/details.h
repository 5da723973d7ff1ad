// The details text: the program, the machine, the sound set-up, the sound and the run so far,
// as the user copies it to paste into a message.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "app/player/commands.h"

namespace fretverra::live {

// What the details text is made of.
struct DetailsFacts {
  std::string product;            // the product's name
  std::string system;             // the operating system line
  player::OutputMode mode = player::OutputMode::Shared;
  std::string output_name;        // the player's output
  double rate = 48000.0;
  double delay = 0.02;            // asked, seconds
  std::uint64_t delay_frames = 0;
  std::optional<std::uint64_t> device_period;  // frames, when the delay was raised for it
  std::optional<std::string> host;             // the host's description (plug-in)
  std::optional<std::string> midi_in;
  std::optional<std::uint16_t> osc_port;       // while the OSC listener runs
  std::string preset_id;
  bool unsaved = false;
  int slots_in_use = 1;
  std::string dynamics;           // the dynamic range text
  std::uint64_t underruns = 0;
  std::uint64_t late_events = 0;
  std::uint64_t reset_mark = 0;   // the underrun count when the count was set back to 0
  bool no_keys = false;           // FRETVERRA_TEST_NO_KEYS is "1"
  bool no_redraw = false;         // FRETVERRA_TEST_NO_REDRAW is "1"
  std::deque<std::string> recent;  // the recent statistics lines, oldest first
};

std::string details_text(const DetailsFacts& f);

// True when the variable's value is exactly "1".
bool switch_on(const char* variable);

}  // namespace fretverra::live
