// The MIDI input: opened by part of its name, or awaited by its whole name until the system
// lists it.
#include <utility>

#include "app/core/app.h"
#include "app/player/pace.h"
#include "app/product.h"
#include "base/decimal.h"
#include "base/text.h"

namespace fretverra::live {

void App::connect_midi(const std::string& text) {
  // The input is closed before another is sought, whatever follows.
  midi.close_input();
  if (!platform_.midi_in_open) {
    status = player::no_input_text(text);
    return;
  }
  player::InputParts parts{player->events,  player->velocity,
                           midi.thru,       player->take,
                           player::output_pace(player->clock), player->delay_frames};
  auto opened = platform_.midi_in_open(text, player::connect_midi_thru(std::move(parts)));
  if (!opened) {
    status = opened.error();
    return;
  }
  status = "Listening to " + opened->name + ".";
  load_touch(opened->name);
  midi.take_input(std::move(opened->input), opened->name);
}

void App::reconnect_midi(const std::string& name, const std::vector<std::string>& names) {
  const std::string lower = verra::ascii_lower(name);
  for (const std::string& present : names) {
    if (verra::equals_ascii_nocase(present, lower)) {
      connect_midi(name);
      return;
    }
  }
  midi.lost_midi_in = name;
  say("The MIDI port “" + name + "” isn't connected. " + std::string(product::current().name) +
      " listens to it as soon as it's there, or choose another.");
}

}  // namespace fretverra::live
