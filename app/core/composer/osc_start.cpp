/*
 * Puts the remote library's OSC listener behind the application's OscService. osc_listen returns a
 * function that, given the player, a port and a name, fills osc::Helpers with the video maker's
 * picture colour check, the backdrop's local-path test and the player's velocity shaping, then
 * calls osc::listen. On success the resulting OscIn is owned by a Listening object, whose take_
 * methods each pop at most one waiting request from the matching queue of that OscIn.
 */
#include "app/core/composer/osc_start.h"

#include <string>
#include <utility>

#include "app/remote/service.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/hand/picture_colour.h"

namespace fretverra::live {
namespace {

class Listening final : public OscService {
 public:
  // Takes ownership of the listener; every method below forwards to it, so it must not be null.
  explicit Listening(std::unique_ptr<osc::OscIn> in) : in_(std::move(in)) {}
  std::uint16_t port() const override { return in_->port; }
  std::optional<osc::RenderAsk> take_render() override { return in_->renders.take(); }
  void restore_pedals() override { in_->restore_pedals(); }
  std::optional<osc::VideoAsk> take_video() override { return in_->videos.take(); }
  std::optional<osc::ChannelsAsk> take_channels() override { return in_->channels.take(); }
  std::optional<osc::SpaceAsk> take_space() override { return in_->spaces.take(); }
  std::optional<osc::PresetAsk> take_preset() override { return in_->presets.take(); }
  void route(std::unique_ptr<midiout::Sink> sink) override { in_->route(std::move(sink)); }

 private:
  std::unique_ptr<osc::OscIn> in_;
};

}  // namespace

OscListen osc_listen() {
  return [](player::Player& player, std::uint16_t port,
            std::string_view name) -> verra::Result<std::unique_ptr<OscService>> {
    osc::Helpers helpers;
    helpers.picture_colour = video::hand::asked_picture_colour;
    // A background picture path counts as local only when the backdrop code places it as
    // Place::Local.
    helpers.local = [](const std::filesystem::path& path) {
      return video::backdrop::local_path(path) == video::backdrop::Place::Local;
    };
    // The player's velocity member is copied into the closure, so the helper reaches the velocity
    // map without going through the player reference.
    helpers.velocity = [velocity = player.velocity](uint8_t v) {
      return velocity->shape_if_all(v);
    };
    auto in = osc::listen(player, port, std::string(name), std::move(helpers));
    // A failed listen (for example a port already taken) passes its error on unchanged, and no
    // service is made.
    if (!in) return verra::err(in.error());
    return std::unique_ptr<OscService>(std::make_unique<Listening>(std::move(*in)));
  };
}

}  // namespace fretverra::live
