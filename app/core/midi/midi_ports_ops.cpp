// MIDI thru: the keyboards' playing handed to the MIDI out port, and taken back with the
// port's held notes and pedals released.
#include <chrono>
#include <cstdio>

#include "app/core/app.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

// Lower case, white space trimmed at both ends: the same device under both names.
std::string device_key(std::string_view name) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!name.empty() && space(name.front())) name.remove_prefix(1);
  while (!name.empty() && space(name.back())) name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

std::string cannot_send(std::string_view name, std::string_view reason) {
  std::fprintf(stderr, "MIDI out %.*s: %.*s\n", int(name.size()), name.data(), int(reason.size()),
               reason.data());
  return "MIDI out can't open “" + std::string(name) + "”: it may be in use by another program.";
}

bool App::keyboard_loops() const {
  if (midi.midi_out_port.empty()) return false;
  return device_key(midi.midi_out_port) == device_key(midi.midi_in_name.value_or(""));
}

bool App::thru_send(player::ThruPort& target, const std::array<std::uint8_t, 3>& message) {
  std::lock_guard lock(target.lock);
  if (!target.port) return false;
  target.port->send_raw(message);
  return true;
}

void App::set_thru(bool on) {
  midi.thru_on = on;
  player->commands.send(player::Cmd{player::Cmd::Panic{}});
  if (!on) {
    midi.pedal_restore = platform_.clock() + std::chrono::milliseconds(60);
    midi.saved_pedals = midi.screen_pedals;
    midi.screen_pedals = {0, 0, 0};
  }
  const bool loops = keyboard_loops();
  std::unique_lock lock(thru->lock);
  if (auto old = std::move(thru->port)) {
    if (!osc) {
      for (std::uint8_t ch = 0; ch < 16; ++ch) {
        old->send_raw(std::array<std::uint8_t, 3>{std::uint8_t(0xB0 | ch), 64, 0});
        old->send_raw(std::array<std::uint8_t, 3>{std::uint8_t(0xB0 | ch), 123, 0});
      }
    }
  }
  if (!on) return;
  auto opened = open_midi_out();
  if (opened) {
    thru->port = std::move(opened->first);
    thru->pass_input = !loops;
    if (loops) {
      status += " The screen's keyboard plays there too; what comes in on MIDI in isn't sent back "
                "out to the same port, where it would go round and round.";
    }
  } else {
    status += " Your keyboard can't play there too: " + verra::without_end_dots(opened.error()) + ".";
  }
}

}  // namespace fretverra::live
