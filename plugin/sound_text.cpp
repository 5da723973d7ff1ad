/*
 * Turns the running App's sound into a JSON text and back, and gives that text a change mark.
 * piano_text writes the slots in use as layers, plus the settings beside them. It leaves out
 * values equal to what read_sound_text assumes when a key is missing. load_piano_text reads a text
 * and passes the result to load_sound, which changes the App and then ticks it until the engine
 * builds it started are done.
 */
#include "plugin/sound_text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/sound/sound_state.h"
#include "app/preset_text.h"
#include "app/touch.h"
#include "base/siphash.h"

namespace fretverra_vst {

using fretverra::live::App;
using nlohmann::json;

namespace {

// NaN or an infinity is written as null, which the reader does not take as a number, so a NaN
// volume reads back as 0 dB.
json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

}  // namespace

std::string piano_text(const App& app) {
  json doc = json::object();
  doc["base"] = "default";
  doc["dynamics"] = finite_or_null(app.dynamics);
  json layers = json::array();
  std::size_t on = 0;
  for (std::size_t s = 0; s < app.sound.slots.size(); ++s) {
    if (!app.sound.slots[s].in_use) continue;
    ++on;
    layers.push_back(app.layer_json(s));
  }
  doc["layers"] = std::move(layers);
  if (on >= 2) doc["room"] = fretverra::live::slot_letter(app.sound.room);
  // Three sliders and the default touch are left out because read_sound_text gives these same
  // values when the key is missing, so the text reads back the same.
  if (app.sliders != 3) doc["sliders"] = int(app.sliders);
  if (!(app.touch == fretverra::touch::Touch{})) doc["touch"] = app.touch.text();
  doc["volume"] = finite_or_null(double(app.volume_db));
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::uint64_t told_of(std::string_view text) {
  std::string bytes(text);
  bytes.push_back(static_cast<char>(0xFF));
  return verra::siphash13(bytes.data(), bytes.size());
}

verra::Status load_piano_text(App& app, std::string_view text) {
  verra::Result<SoundState> state = read_sound_text(text);
  if (!state) return verra::err(state.error());
  load_sound(app, *state);
  return {};
}

void load_sound(App& app, const SoundState& state) {
  app.load_layers(state.sound.layers, "the project's");

  app.volume_db = state.volume_db;
  if (app.player) app.player->stats->volume.store(state.volume_db);
  // Only a changed dynamic range reaches build_all_on; an equal one starts no build.
  if (state.dynamics != app.dynamics) {
    app.dynamics = state.dynamics;
    app.engine_spec.dynamics = state.dynamics;
    app.build_all_on();
  }
  app.set_touch(state.touch);
  app.sliders = state.sliders;

  if (app.sound.compare) app.end_compare();

  // Ticks the App every 2 ms while builds are queued or rebuild_at is set, and gives up after 30 s
  // so a build that never ends cannot hold the caller forever.
  const auto began = std::chrono::steady_clock::now();
  while ((!app.sound.builds.empty() || app.sound.rebuild_at) &&
         std::chrono::steady_clock::now() - began < std::chrono::seconds(30)) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  app.sound.kept_layout.reset();
  app.status.clear();
}

}  // namespace fretverra_vst
