/*
 * Builds the application a plug-in instance runs: it parses a fixed argument list, adds the home
 * directory and the host's sample rate, and creates the App with the hosted desktop. It then moves
 * the player's host render side out, applies any saved sound, and returns the app, the side and
 * the velocity map together.
 */
#include "plugin/hosted.h"

#include <mutex>
#include <variant>
#include <vector>

#include "app/core/live_args.h"
#include "plugin/hosted_desktop.h"
#include "plugin/sound_text.h"

namespace fretverra::live::hosted {

std::string Hosted::piano() const { return fretverra_vst::piano_text(*app); }

verra::Result<Built> make(std::uint32_t rate, const std::optional<fretverra_vst::SoundState>& state,
                          const std::filesystem::path& home) {
  const std::vector<std::string> words(std::begin(HOSTED_WORDS), std::end(HOSTED_WORDS));
  auto parsed = parse_window_args(words);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    // An Exit result becomes an error whose text is the error output when there is any, else the
    // normal output.
    return verra::err(exit->err.empty() ? exit->out : exit->err);
  }
  LiveArgs options = std::move(std::get<LiveArgs>(parsed));
  options.home = home;
  options.host_rate = rate;
  // The editor's clipboard and the desktop's programs.
  Platform platform;
  platform.desktop = fretverra_vst::view::hosted_desktop();
  auto created = App::create(std::move(options), std::move(platform));
  if (!created) return verra::err(created.error());
  std::unique_ptr<App> app = std::move(*created);

  std::optional<player::HostRender> side;
  {
    // Swapping under host_lock leaves the player's slot empty, so the side can be taken only once.
    std::lock_guard<std::mutex> lock(app->player->host_lock);
    side.swap(app->player->host);
  }
  if (!side) return verra::err("the player has no host side");
  // Saved state is loaded only after the render side is secured.
  if (state) fretverra_vst::load_sound(*app, *state);
  std::shared_ptr<player::VelocityMap> velocity = app->player->velocity;
  Built built{Hosted{std::move(app), 3}, std::move(*side), std::move(velocity)};
  built.hosted.fit = built.hosted.app->sliders;
  return built;
}

}  // namespace fretverra::live::hosted
