// The sound options turned into what plays: the player's parameter set and the engine.
#include "app/sound_engine.h"
#include "app/engine_spec.h"
#include "app/presets.h"
#include "app/sound_args.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra {

using fretverra_core::params::Params;
namespace layers = fretverra_core::stream::layers;

// Collapses the list to one layer a slot first, so the room mask and the mix below see each slot
// once.
verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> layered_engine(
    std::vector<LayerPreset> list, const EngineSpec& spec, double rate) {
  list = one_layer_a_slot(std::move(list));
  auto mix = std::make_unique<layers::LayerMix>(rate);
  // Every layer's slot shares the room of the first layer whose room is heard (slot 0 if none).
  layers::SharedRoom room;
  bool room_found = false;
  for (const auto& layer : list) {
    // One bit a slot in the mask: slot 3 sets bit 3 (value 8), so a layer in slots 0 and 3 gives
    // mask 9.
    room.mask = static_cast<uint8_t>(room.mask | (1u << layer.slot));
    // Only the first layer with a room picks the slot; if none has one, room.slot keeps the
    // SharedRoom default.
    if (layer.room && !room_found) {
      room.slot = layer.slot;
      room_found = true;
    }
  }
  // The shared room is set on the mix before any slot's engine is placed in it.
  mix->shared_room = room;
  for (auto& layer : list) {
    auto built = spec.build(layer.params, rate);
    // The first failed build ends the call; the half-filled mix is dropped, and the layers built
    // before it have already lost their parameter sets.
    if (!built) return verra::err(built.error());
    // The layer's parameter set is cleared once its engine is built.
    layer.params = Params();
    mix->set(layer.slot, std::move(*built), layer.settings);
  }
  return std::unique_ptr<fretverra_core::stream::Engine>(std::move(mix));
}

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> sound_engine(PresetLayers sound,
                                                                            const EngineSpec& spec,
                                                                            double rate) {
  if (sound.layered) return layered_engine(std::move(sound.layers), spec, rate);
  // A plain sound uses its first layer alone, so its layer list must not be empty.
  return spec.build(sound.layers.front().params, rate);
}

verra::Result<Params> SoundArgs::player_params() const {
  auto chosen_layers = chosen();
  if (!chosen_layers) return verra::err(chosen_layers.error());
  Params params;
  if (const auto& layers = *chosen_layers) {
    // A layered sound gives only its first layer's parameters here; engine() adjusts every layer
    // itself.
    params = layers->layers.front().params;
  } else {
    // Neither a built-in nor a preset file matched: the player's own preset of that name, whose
    // error is returned unchanged.
    auto base = player_preset(preset);
    if (!base) return base;
    params = std::move(*base);
  }
  // The adjustments go on last, over whichever base was taken.
  if (auto s = adjust(params); !s) return verra::err(s.error());
  return params;
}

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> SoundArgs::engine(
    const Params& params, double rate) const {
  EngineSpec spec;
  spec.seed = seed;
  spec.dynamics = 0.0;
  spec.quality = quality_level(quality);
  // chosen() runs again here, so a preset file is read a second time after player_params read it.
  auto chosen_layers = chosen();
  if (!chosen_layers) return verra::err(chosen_layers.error());
  // Without layers, `params` is built as given; it already holds the adjustments when it comes
  // from player_params.
  if (!*chosen_layers || !(*chosen_layers)->layered) return spec.build(params, rate);

  // A layered sound: every layer gets the options' adjustments before anything is built.
  auto& list = (*chosen_layers)->layers;
  // In the layered case `params` is ignored: each layer gets the same --space, --set and --curve
  // changes, and the first failure stops before any engine is built.
  for (auto& layer : list) {
    if (auto s = adjust(layer.params); !s) return verra::err(s.error());
  }
  return layered_engine(std::move(list), spec, rate);
}

}  // namespace fretverra
