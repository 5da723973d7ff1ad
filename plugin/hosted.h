// The application a host runs: the window program's application object, built from a fixed
// command line in the output mode in which the host pulls the sound, and the player's host side
// taken out of it for the host's audio thread. The editor wraps it in the window GUI when it
// opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/core/app.h"
#include "app/player/player.h"
#include "base/result.h"
#include "plugin/state/state_text.h"

namespace fretverra::live::hosted {

// The words the hosted application is started with.
inline constexpr std::string_view HOSTED_WORDS[] = {"KeyVerra", "--delay", "0.01", "--osc-in", "0"};

struct Hosted {
  std::unique_ptr<App> app;
  // The GUI's fit level, set to the application's sliders setting when built.
  std::uint8_t fit = 3;

  // The sound text of the running application.
  std::string piano() const;
};

// What a build gives: the application and the player's host side.
struct Built {
  Hosted hosted;
  player::HostRender host;
  std::shared_ptr<player::VelocityMap> velocity;
};

// Builds the application for `rate` with its data in `home`, applying `state` when given: the
// application, or the first failing step's sentence.
verra::Result<Built> make(std::uint32_t rate, const std::optional<fretverra_vst::SoundState>& state,
                          const std::filesystem::path& home);

}  // namespace fretverra::live::hosted
