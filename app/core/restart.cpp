// The output mode and the render-ahead delay: a new player is started first, falling back to
// a mode that works, and only then does the old one go, handing over its take, the touch map,
// mute and volume and the OSC service; the slots' engines are built again at the new rate.
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/product.h"
#include "base/numfmt.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra::live {
namespace {

using player::OutputMode;

constexpr double LONGEST_DELAY = 2.0;

std::string lower_name(OutputMode mode) {
  std::string name(player::mode_name(mode));
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  return name;
}

std::string ms_of(double seconds) { return verra::fmt_fixed(seconds * 1000.0, 0); }

}  // namespace

verra::Result<std::optional<std::string>> App::restart(double asked, OutputMode new_mode,
                                                       std::uint32_t hint) {
  // A player for (delay, mode, hint) with an empty mixer: the slots' builds fill it once it
  // has taken over.
  const auto attempt = [&](OutputMode m, std::uint32_t h) -> verra::Result<std::unique_ptr<player::Player>> {
    auto rate = player::output_rate(m, h, platform_.outputs);
    if (!rate) return verra::err(rate.error());
    auto mix = std::make_unique<fretverra_core::stream::layers::LayerMix>(*rate);
    return player::Player::start(std::move(mix), std::max(asked, delay_floor(m)), m, h,
                                 platform_.outputs);
  };

  const bool released = new_mode == OutputMode::Exclusive || mode == OutputMode::Exclusive;
  if (released) player->release_output();
  std::optional<std::string> note;
  auto started = attempt(new_mode, hint);
  if (!started) {
    const std::string first = started.error();
    if (!released) return verra::err(first);
    const bool other = mode != new_mode || (mode == OutputMode::Host && host_rate != hint);
    if (other) started = attempt(mode, host_rate);
    if (!other || !started) {
      if (new_mode == OutputMode::Shared) return verra::err(first);
      started = attempt(OutputMode::Shared, 0);
      if (!started) return verra::err(first);
      new_mode = OutputMode::Shared;
      hint = 0;
    } else {
      new_mode = mode;
      hint = host_rate;
    }
    note = first;
  }

  // The new player is in hand: what hangs on the old one moves over.
  composer.osc.reset();
  stop_file();
  using player::Cmd;
  player->commands.send(Cmd{Cmd::Record{std::nullopt, false}});
  player->commands.send(Cmd{Cmd::Record{std::nullopt, false}});
  player::Receiver<player::Rec> reports = std::move(player->reports);
  const double old_rate = player->rate;
  const bool muted = player->stats->muted.load();
  player.reset();  // its threads end here; what it recorded waits in `reports`
  collect_reports(reports, old_rate, false);
  finish_take(0, false);  // a take the old player had not ended yet is written as it got

  player = std::move(*started);
  if (player->rate != old_rate) {
    // Builds under way are for the old rate: wait them out and build again.
    sound.builds.clear();
    sound.build_again.fill(false);
  }
  for (std::size_t s = 0; s < 5; ++s) {
    const bool wanted = s == 4 ? sound.compare.has_value() : sound.slots[s].in_use;
    const bool pending = std::any_of(sound.builds.begin(), sound.builds.end(),
                                     [&](const PendingBuild& b) { return b.slot == s; });
    if (wanted && !pending) start_build_slot(s);
  }
  sound.keep_status = true;
  for (unsigned v = 1; v < 128; ++v) {
    player->velocity->table[v].store(touch.map_velocity(std::uint8_t(v)));
  }
  player->velocity->all.store(touch.all);
  mode = new_mode;
  host_rate = hint;
  player->stats->muted.store(muted);
  player->stats->volume.store(volume_db);
  listen_osc();
  const std::uint64_t frames =
      player->device_period ? player->device_period->asked : player->delay_frames;
  delay = double(frames) / player->rate;
  return note;
}

void App::set_output(OutputMode wanted) {
  if (wanted == mode) return;
  const double d = std::max(delay, delay_floor(wanted));
  auto done = restart(d, wanted, 0);
  if (!done) {
    status = done.error();
    return;
  }
  if (*done) {
    status = "The output is still " + lower_name(mode) + ": " + **done + ".";
    return;
  }
  const std::string product(product::current().name);
  if (mode == OutputMode::Exclusive) {
    keep_setting("output", "exclusive");
    status = "Output: " + player->output_name + ", for " + product +
             " alone. No other program sounds on it meanwhile.";
  } else {
    keep_setting("output", "shared");
    status = "Output: " + player->output_name + ", shared with other programs.";
  }
}

void App::set_delay(double asked) {
  // To the nearest 5 ms, raised to the mode's floor, at most 2 s.
  double d = std::round(asked * 200.0) / 200.0;
  if (std::isnan(d)) d = delay_floor(mode);
  d = std::min(std::max(d, delay_floor(mode)), LONGEST_DELAY);
  if (std::abs(d - delay) <= 1e-9) return;
  auto done = restart(d, mode, host_rate);
  if (!done) {
    status = done.error();
    return;
  }
  const std::string product(product::current().name);
  if (*done) {
    status = "Delay " + ms_of(delay) + " ms. " + product +
             " now plays through the desktop's sound server: " + **done + ".";
    return;
  }
  keep_setting("delay", verra::fmt_fixed(delay, 3));
  std::string warning;
  if (player->piece_mode) {
    if (delay < 0.03) {
      warning = std::string(" That's short: a full chord can still drop out under ") +
                (mode == OutputMode::Exclusive ? "20" : "30") + " ms, so watch the dropouts.";
    } else {
      warning = " That's short, so it's played in pieces of 3 ms; the sound is the same.";
    }
  }
  status = "Delay " + ms_of(delay) + " ms." + warning;
  if (auto note = device_note()) status = *note;
}

}  // namespace fretverra::live
