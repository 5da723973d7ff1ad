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

json finite_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The text's value of `key` as a JSON value, or none when the text or the key is not there.
std::optional<json> key_of(std::string_view text, const char* key) {
  json doc = json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  return *it;
}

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
  auto read = fretverra::preset_layers(text, STATE_LABEL, "default");
  if (!read) return verra::err(read.error());
  app.load_layers(std::move(read->layers), "the project's");

  // Volume: any finite number, held to -18..18 dB; else 0.
  float volume = 0.0f;
  if (auto v = key_of(text, "volume"); v && v->is_number()) {
    const float f = static_cast<float>(v->get<double>());
    if (std::isfinite(f)) volume = std::clamp(f, -18.0f, 18.0f);
  }
  app.volume_db = volume;
  if (app.player) app.player->stats->volume.store(volume);

  // Dynamic range: 18 when missing or not a finite number, 0 for none, else 6..60.
  double dynamics = 18.0;
  if (auto v = key_of(text, "dynamics"); v && v->is_number()) {
    const double d = v->get<double>();
    if (std::isfinite(d)) dynamics = d <= 0.0 ? 0.0 : std::clamp(d, 6.0, 60.0);
  }
  if (dynamics != app.dynamics) {
    app.dynamics = dynamics;
    app.engine_spec.dynamics = dynamics;
    app.build_all_on();
  }

  fretverra::touch::Touch touch;
  if (auto v = key_of(text, "touch"); v && v->is_string()) {
    if (auto t = fretverra::touch::Touch::from_text(v->get<std::string>())) touch = *t;
  }
  app.set_touch(touch);

  std::uint8_t sliders = 3;
  if (auto v = key_of(text, "sliders"); v && v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 1 && n <= 3) sliders = static_cast<std::uint8_t>(n);
  }
  app.sliders = sliders;

  if (app.sound.compare) app.end_compare();

  const auto began = std::chrono::steady_clock::now();
  while ((!app.sound.builds.empty() || app.sound.rebuild_at) &&
         std::chrono::steady_clock::now() - began < std::chrono::seconds(30)) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  app.sound.kept_layout.reset();
  app.status.clear();
  return {};
}

}  // namespace fretverra_vst
