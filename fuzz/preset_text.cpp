// Preset texts as they come from files, the plug-in's state or the composer: never a crash, and
// what is accepted keeps the reader's promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/piano_setup.h"
#include "app/preset_text.h"

using fretverra_core::params::PARAMS;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  verra::Result<fretverra::PresetLayers> r = fretverra::preset_layers(text, "fuzz", "default");
  if (!r.ok()) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  if (r->layers.empty()) std::abort();
  std::size_t rooms = 0;
  for (const fretverra::LayerPreset& l : r->layers) {
    rooms += l.room ? 1 : 0;
    if (l.slot > 3) std::abort();
    const auto& s = l.settings;
    if (!(s.level_db >= -40 && s.level_db <= 12) || !(s.delay_ms >= 0 && s.delay_ms <= 250) ||
        s.octave < -3 || s.octave > 3 || s.channels == 0)
      std::abort();
    for (std::size_t i = 0; i < PARAMS.size(); ++i)
      if (!(l.params.values[i] >= PARAMS[i].min && l.params.values[i] <= PARAMS[i].max))
        std::abort();
    // The piano block as the engine builder reads it: whatever it says, the piano set stays
    // within its ranges.
    if (l.params.piano) {
      ivorykit::params::Params piano;
      fretverra::read_piano_block(*l.params.piano, piano);
      for (std::size_t i = 0; i < ivorykit::params::PARAMS.size(); ++i)
        if (!(piano.values[i] >= ivorykit::params::PARAMS[i].min &&
              piano.values[i] <= ivorykit::params::PARAMS[i].max))
          std::abort();
    }
    // What is written back reads back the same.
    nlohmann::json doc = {{"params", nlohmann::json::object()}};
    for (const auto& [name, value] : l.params.iter()) doc["params"][std::string(name)] = value;
    fretverra::with_curves(doc, l.params);
    auto again = fretverra::preset_layers(
        doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "fuzz", "default");
    if (!again.ok() || again->layers.size() != 1) std::abort();
    if (again->layers[0].params.values != l.params.values ||
        again->layers[0].params.curves != l.params.curves)
      std::abort();
  }
  if (rooms != 1) std::abort();
  if (!r->layered && r->layers.size() != 1) std::abort();
  return 0;
}
