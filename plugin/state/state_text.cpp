/*
 * Reads a sound text into a SoundState. read_state gathers the host's stream into one string and
 * checks its size and its UTF-8, then passes it to read_sound_text. read_sound_text takes the
 * layers from the preset reader and the settings beside them from the same parsed JSON. A setting
 * that is missing, of the wrong type or not finite keeps its SoundState default, while a failing
 * layers read refuses the whole text.
 */
#include "plugin/state/state_text.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "base/utf8.h"

namespace fretverra_vst {

using nlohmann::json;

verra::Result<SoundState> read_sound_text(std::string_view text) {
  verra::Result<json> doc = fretverra::parse_preset_text(text, STATE_LABEL);
  if (!doc) return verra::err(doc.error());
  verra::Result<fretverra::PresetLayers> sound =
      fretverra::preset_layers_from_json(*doc, STATE_LABEL, "default");
  if (!sound) return verra::err(sound.error());
  SoundState state;
  state.sound = std::move(*sound);
  // Gives null for a missing key or a document that is not an object, so each setting below keeps
  // its default.
  const auto value = [&](const char* key) -> const json* {
    if (!doc->is_object()) return nullptr;
    auto it = doc->find(key);
    return it == doc->end() ? nullptr : &*it;
  };
  if (const json* v = value("volume"); v && v->is_number()) {
    const float f = static_cast<float>(v->get<double>());
    if (std::isfinite(f)) state.volume_db = std::clamp(f, -18.0f, 18.0f);
  }
  if (const json* v = value("dynamics"); v && v->is_number()) {
    const double d = v->get<double>();
    // Dynamics -1 reads as 0 (none), 3 as 6 and 90 as 60.
    if (std::isfinite(d)) state.dynamics = d <= 0.0 ? 0.0 : std::clamp(d, 6.0, 60.0);
  }
  if (const json* v = value("touch"); v && v->is_string()) {
    if (auto t = fretverra::touch::Touch::from_text(v->get_ref<const std::string&>())) {
      state.touch = *t;
    }
  }
  // Only a JSON integer counts: 2.0 leaves sliders at 3.
  if (const json* v = value("sliders"); v && v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 1 && n <= 3) state.sliders = static_cast<std::uint8_t>(n);
  }
  return state;
}

std::optional<SoundState> read_state(const StateRead& read) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const std::int32_t got = read(buffer, std::int32_t(sizeof buffer));
    if (got <= 0) break;
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(got), sizeof buffer);
    // Checked before appending, so the string never passes PRESET_MAX_BYTES and the stream is not
    // read past the first piece that would take it over.
    if (text.size() + n > fretverra::PRESET_MAX_BYTES) return std::nullopt;
    text.append(buffer, n);
  }
  if (!verra::valid_utf8(text)) return std::nullopt;
  verra::Result<SoundState> state = read_sound_text(text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace fretverra_vst
