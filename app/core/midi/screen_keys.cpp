// The window's keyboard and its pedal as the application plays them: on the edited slot's
// channel, or on MIDI thru's port; and the on-screen pedals that come back when thru goes off.
#include <algorithm>

#include "app/core/app.h"

namespace fretverra::live {

void App::hold_key_at(bool down, std::uint8_t key, std::uint8_t velocity) {
  keyboard.hold(down, key, velocity, *player, *midi.thru,
                screen_channel(sound.slots, sound.edited));
}

void App::set_pedal(std::size_t pedal, std::uint8_t value, bool force) {
  pedal = std::min<std::size_t>(pedal, 2);
  if (!force && midi.screen_pedals[pedal] == value) return;
  midi.screen_pedals[pedal] = value;
  KeyboardPlay::pedal(pedal, value, *player, *midi.thru);
}

void App::take_record() { status = keyboard.record(*player); }

void App::take_play() {
  status = keyboard.play(*player, midi.thru, screen_channel(sound.slots, sound.edited));
}

void App::take_player_tick() {
  // A take played to its end no longer plays: the sentence that said so gives way.
  if (keyboard.tick(screen_channel(sound.slots, sound.edited)) && status == keyboard.playing_said)
    status = "The keyboard's take has finished.";
}

void App::thru_tick() {
  if (midi.midi_out_on != midi.thru_on) set_thru(midi.midi_out_on);
  const auto pedals = midi.pedals_due(now());
  if (!pedals) return;
  if (composer.osc) composer.osc->restore_pedals();
  for (std::size_t p = 0; p < 3; ++p) {
    if ((*pedals)[p] >= 64) set_pedal(p, (*pedals)[p], true);
  }
}

}  // namespace fretverra::live
