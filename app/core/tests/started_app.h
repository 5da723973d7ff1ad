// The application a test starts: App::create's result, or a recorded failure and none.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/app.h"
#include "base/text.h"

namespace fretverra::live::testing {

inline std::unique_ptr<App> started_app(LiveArgs args, Platform platform) {
  auto a = App::create(std::move(args), std::move(platform));
  if (!a) {
    ADD_FAILURE() << a.error();
    return nullptr;
  }
  return std::move(*a);
}

// A MIDI input opener over the port names `names` holds (read at each call): the first name
// containing the wanted text, ignoring ASCII case, opens; none is the player's refusal.
inline auto midi_in_opener(const std::vector<std::string>& names) {
  return [&names](std::string_view wanted,
                  const player::MidiCallback&) -> verra::Result<player::ListeningInput> {
    for (const std::string& name : names) {
      if (verra::ascii_lower(name).find(verra::ascii_lower(wanted)) != std::string::npos) {
        return player::ListeningInput{std::make_unique<player::MidiInput>(), name};
      }
    }
    return verra::err(player::no_input_text(wanted));
  };
}

}  // namespace fretverra::live::testing
