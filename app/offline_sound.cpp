/*
 * Builds a private layer mixer from heard layers for offline rendering, and prepares a MIDI file's
 * events with the touch curve and a note count. Each layer's engine is built from its parameters
 * through the engine spec, then placed in its slot with its settings.
 */
#include "app/offline_sound.h"

#include <algorithm>
#include <utility>

#include "engine/stream/layers/layer_mix.h"

namespace fretverra::live {

using fretverra_core::midi::Tag;

std::size_t counted_layers(std::span<const HeardLayer> layers) {
  return std::size_t(std::count_if(layers.begin(), layers.end(),
                                   [](const HeardLayer& l) { return !l.room_only; }));
}

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> heard_mix(
    std::span<const HeardLayer> layers, const EngineSpec& spec, double rate) {
  auto mix = std::make_unique<fretverra_core::stream::layers::LayerMix>(rate);
  for (const HeardLayer& layer : layers) {
    // On the first failed build, the error is returned and the partly filled mixer is dropped, so
    // no half-built mix escapes.
    auto engine = spec.build(layer.params, rate);
    if (!engine) return verra::err(engine.error());
    mix->set(layer.slot, std::move(*engine), layer.settings);
    // Room-only layers are placed first and then muted, so they occupy their slot while staying
    // silent.
    if (layer.room_only) mix->set_muted(layer.slot, true);
  }
  return std::unique_ptr<fretverra_core::stream::Engine>(std::move(mix));
}

void touch_file_events(std::vector<fretverra_core::midi::Event>& events, const touch::Touch& touch) {
  if (!touch.all) return;
  for (auto& e : events) {
    // Note-ons with velocity 0 act as note-offs and are left as they are. Only the velocity byte
    // of the other note-ons is rewritten.
    if (e.kind.tag() != Tag::NoteOn || e.kind.velocity() == 0) continue;
    e.kind.bytes[2] = touch.map_velocity(e.kind.velocity());
  }
}

std::uint64_t note_on_count(std::span<const fretverra_core::midi::Event> events) {
  return std::uint64_t(std::count_if(events.begin(), events.end(), [](const auto& e) {
    return e.kind.tag() == Tag::NoteOn && e.kind.velocity() > 0;
  }));
}

}  // namespace fretverra::live
