// MIDI thru: the keyboards' playing handed to the MIDI out port, and taken back with the
// port's held notes and pedals released.
#include <utility>

#include "app/core/app.h"
#include "base/text.h"

namespace fretverra::live {

void App::set_thru(bool on) {
  midi.thru_on = on;
  player->commands.send(player::Cmd{player::Cmd::Panic{}});
  if (!on) midi.thru_off(platform_.clock());
  const bool loops = keyboard_loops();
  player::ThruPort& thru = *midi.thru;
  std::unique_lock lock(thru.lock);
  if (auto old = std::move(thru.port)) {
    if (!composer.osc) {
      for (std::uint8_t ch = 0; ch < 16; ++ch) {
        old->send_raw(std::array<std::uint8_t, 3>{std::uint8_t(0xB0 | ch), 64, 0});
        old->send_raw(std::array<std::uint8_t, 3>{std::uint8_t(0xB0 | ch), 123, 0});
      }
    }
  }
  if (!on) return;
  auto opened = open_midi_out();
  if (opened) {
    thru.port = std::move(opened->first);
    thru.pass_input = !loops;
    if (loops) {
      status += " The screen's keyboard plays there too; what comes in on MIDI in isn't sent back "
                "out to the same port, where it would go round and round.";
    }
  } else {
    status +=
        " Your keyboard can't play there too: " + verra::without_end_dots(opened.error()) + ".";
  }
}

}  // namespace fretverra::live
