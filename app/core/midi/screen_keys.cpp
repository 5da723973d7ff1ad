// The window's keyboard and its pedal: one key held at a time and three pedals, stamped one
// render-ahead delay ahead like the MIDI input, kept in the keyboard take, and played on the
// engine or, while MIDI thru holds a port, on that port as channel 1 messages.
#include <algorithm>

#include "app/core/app.h"
#include "app/core/midi/keyboard_take.h"

namespace fretverra::live {
namespace {

using fretverra_core::midi::EventKind;

constexpr std::uint8_t PEDAL_CONTROLLERS[3] = {64, 66, 67};

std::uint8_t held_velocity(std::uint8_t velocity) {
  return std::clamp<std::uint8_t>(velocity, 1, 127);
}

bool has_port(player::ThruPort& thru) {
  std::lock_guard lock(thru.lock);
  return thru.port != nullptr;
}

}  // namespace

std::uint8_t screen_channel(std::span<const Slot> slots, std::size_t edited) {
  std::size_t slot = edited;
  if (edited >= slots.size() || !slots[edited].in_use) {
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (slots[s].in_use) {
        slot = s;
        break;
      }
    }
  }
  if (slot >= slots.size()) return 0;
  const std::uint16_t mask = slots[slot].layer.channels;
  if (mask == 0 || mask == 0xFFFF) return 0;
  return std::uint8_t(__builtin_ctz(mask));
}

std::uint64_t App::live_time() const {
  return player->clock->heard() + player->delay_frames;
}

void App::hold_key_at(bool down, std::uint8_t key, std::uint8_t velocity) {
  if (down) {
    velocity = held_velocity(velocity);
    if (player->velocity->all.load()) {
      const std::uint8_t shaped = player->velocity->table[velocity].load();
      const std::uint32_t count = (player->velocity->last_touch.load() >> 16) + 1;
      player->velocity->last_touch.store((count << 16) | (std::uint32_t(velocity) << 8) | shaped);
      velocity = shaped;
    }
  }
  const std::uint64_t at = live_time();
  if (keyboard.held_key) player->take->played(at, EventKind::NoteOff(*keyboard.held_key));
  if (down) player->take->played(at, EventKind::NoteOn(key, held_velocity(velocity)));
  const std::optional<std::uint8_t> was = keyboard.held_key;
  keyboard.held_key.reset();
  if (has_port(*thru)) {
    if (was) thru_send(*thru, {0x80, *was, 0});
    if (down) {
      thru_send(*thru, {0x90, key, held_velocity(velocity)});
      keyboard.held_key = key;
    }
    return;
  }
  const std::uint64_t time = live_time();
  const std::uint8_t channel = screen_channel(slots, edited);
  if (was) {
    (void)player->events.send(player::TimedEvent{time, channel, EventKind::NoteOff(*was)});
    keyboard.released_keys.emplace_back(*was, time);
  }
  if (down) {
    std::erase_if(keyboard.released_keys, [key](const auto& r) { return r.first == key; });
    (void)player->events.send(
        player::TimedEvent{time, channel, EventKind::NoteOn(key, held_velocity(velocity))});
    keyboard.held_key = key;
  }
}

void App::set_pedal(std::size_t pedal, std::uint8_t value, bool force) {
  pedal = std::min<std::size_t>(pedal, 2);
  if (!force && midi.screen_pedals[pedal] == value) return;
  midi.screen_pedals[pedal] = value;
  player->take->played(live_time(), pedal_event(pedal, value));
  if (thru_send(*thru, {0xB0, PEDAL_CONTROLLERS[pedal], std::min<std::uint8_t>(value, 127)})) return;
  const std::uint64_t time = live_time();
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    (void)player->events.send(player::TimedEvent{time, ch, pedal_event(pedal, value)});
  }
}

}  // namespace fretverra::live

namespace fretverra::live {

void App::thru_tick() {
  if (midi.midi_out_on != midi.thru_on) set_thru(midi.midi_out_on);
  if (!midi.pedal_restore || now() < *midi.pedal_restore) return;
  midi.pedal_restore.reset();
  if (osc) osc->restore_pedals();
  for (std::size_t p = 0; p < 3; ++p) {
    if (midi.saved_pedals[p] >= 64) set_pedal(p, midi.saved_pedals[p], true);
  }
}

}  // namespace fretverra::live
