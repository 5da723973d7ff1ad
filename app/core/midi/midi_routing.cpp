// The MIDI routing's own state: the input taken and let go, MIDI out mode, the pedals put aside
// while thru is off, and the names that tell ports apart.
#include "app/core/midi/midi_routing.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include "app/live/preset_names.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

// Lower case, white space trimmed at both ends: the same device under both names.
std::string device_key(std::string_view name) {
  return verra::ascii_lower(verra::trim_ascii(name));
}

}  // namespace

// An empty out port never loops. Names are compared trimmed and lower-cased, so " Piano " and
// "piano" are the same device. Without an input, the name is compared with an empty one.
bool MidiRouting::keyboard_loops() const {
  if (midi_out_port.empty()) return false;
  return device_key(midi_out_port) == device_key(midi_in_name.value_or(""));
}

// A case-insensitive substring test, so a kept partial name counts as connected.
bool MidiRouting::out_connected(const std::vector<std::string>& ports) const {
  if (midi_out_port.empty()) return false;
  const std::string wanted = unicode_lower(midi_out_port);
  for (const std::string& name : ports) {
    if (unicode_lower(name).find(wanted) != std::string::npos) return true;
  }
  return false;
}

void MidiRouting::set_out_mode(bool on) {
  midi_out_on = on;
  // The release store publishes the mode to the file's sender thread.
  midi_out_shared->store(on, std::memory_order_release);
}

void MidiRouting::close_input() {
  midi_input.reset();
  midi_in_name.reset();
}

void MidiRouting::take_input(std::unique_ptr<player::MidiInput> input, std::string name) {
  midi_input = std::move(input);
  midi_in_name = std::move(name);
  // The input is present again, so the name awaited as lost is cleared.
  lost_midi_in.reset();
  const bool loops = keyboard_loops();
  // The thru lock keeps pass_input from changing while a sender holds the port.
  std::lock_guard lock(thru->lock);
  thru->pass_input = !loops;
}

void MidiRouting::thru_off(Instant now) {
  // The on-screen pedals read as all up from now on, while their values wait to be restored 60 ms
  // later.
  pedal_restore = now + std::chrono::milliseconds(60);
  saved_pedals = screen_pedals;
  screen_pedals = {0, 0, 0};
}

std::optional<std::array<std::uint8_t, 3>> MidiRouting::pedals_due(Instant now) {
  if (!pedal_restore || now < *pedal_restore) return std::nullopt;
  // Clearing the time means the saved pedals are returned only once.
  pedal_restore.reset();
  return saved_pedals;
}

bool MidiRouting::thru_send(player::ThruPort& target, const std::array<std::uint8_t, 3>& message) {
  std::lock_guard lock(target.lock);
  if (!target.port) return false;
  target.port->send_raw(message);
  return true;
}

// Example: for ports "IAC Bus 1" and "USB Synth" with "synth" wanted, there is no exact match, and
// the substring search gives 1.
std::size_t midi_out_selection(const std::vector<std::string>& ports, std::string_view wanted) {
  const std::string lower = unicode_lower(wanted);
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (unicode_lower(ports[i]) == lower) return i;
  }
  if (!lower.empty()) {
    for (std::size_t i = 0; i < ports.size(); ++i) {
      if (unicode_lower(ports[i]).find(lower) != std::string::npos) return i;
    }
  }
  return 0;
}

// The reason goes only to standard error; the user's sentence names the port whatever the reason
// was.
std::string cannot_send(std::string_view name, std::string_view reason) {
  std::fprintf(stderr, "MIDI out %.*s: %.*s\n", int(name.size()), name.data(), int(reason.size()),
               reason.data());
  return "MIDI out can't open “" + std::string(name) + "”: it may be in use by another program.";
}

}  // namespace fretverra::live
