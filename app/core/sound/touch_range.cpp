// The touch curve in force for the MIDI keyboard, and the dynamic range every engine is built
// with: the user's own, or each sound's, found by a small watcher thread.
#include <algorithm>
#include <cmath>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "base/convert.h"
#include "base/numfmt.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::Params;

// The player's velocity table from a touch: incoming velocity v plays as the curve gives it.
void write_map(player::VelocityMap& map, const touch::Touch& t) {
  for (std::size_t v = 1; v < map.table.size(); ++v) {
    map.table[v].store(t.map_velocity(std::uint8_t(v)), std::memory_order_relaxed);
  }
  map.all.store(t.all, std::memory_order_relaxed);
}

}  // namespace

void App::load_touch(const std::string& device) {
  touch_device = device;
  std::optional<touch::Touch> kept;
  if (auto text = settings.get("touch:" + device)) kept = touch::Touch::from_text(*text);
  touch = kept.value_or(touch::Touch{});
  if (player) write_map(*player->velocity, touch);
}

void App::set_touch(const touch::Touch& t) {
  if (player) write_map(*player->velocity, t);
  if (t == touch) return;
  keep_setting("touch:" + touch_device, t.text());
  touch = t;
}

std::string App::dynamics_said() const {
  const auto r = own_range();
  const bool d = dynamics > 0.0;
  if (r && d) return verra::fmt_fixed(dynamics, 0) + " dB (the sound's own " + verra::fmt_fixed(*r, 0) + ")";
  if (r) return "the sound's own, " + verra::fmt_fixed(*r, 0) + " dB";
  if (d) return verra::fmt_fixed(dynamics, 0) + " dB";
  return "the sound's own";
}

void App::step_dynamics(bool up) {
  double base;
  if (auto r = own_range()) {
    base = *r;
  } else {
    base = sound.current_sound.get("dynamic_range");
    sound.range_record.emplace(sound.current_sound, base);
  }
  const double own = verra::round_half_away(base);
  const double from = dynamics > 0.0 ? dynamics : own;
  double next = std::clamp(up ? from + 1.0 : from - 1.0, 6.0, 60.0);
  if (next == own) next = 0.0;
  dynamics = next;
  engine_spec.dynamics = next;
  keep_setting("dynamics", verra::fmt_msg(next));
  build_all_on();
  status = "Dynamic range: " + dynamics_said() + ".";
}

}  // namespace fretverra::live
