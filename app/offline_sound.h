// The sound as it is, built away from the live player for an offline render: the heard layers
// in a layer mixer of their own, and the touch curve applied to a file's note-ons.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "app/engine_spec.h"
#include "app/touch.h"
#include "base/result.h"
#include "engine/midi_events.h"
#include "engine/params.h"
#include "engine/stream/engine.h"
#include "engine/stream/layers/layer_settings.h"

namespace fretverra::live {

// One layer that sounds: its slot (0..4), parameter set and mixer settings. A layer kept only
// for its room is built and silenced.
struct HeardLayer {
  std::size_t slot = 0;
  fretverra_core::params::Params params;
  fretverra_core::stream::layers::LayerSettings settings;
  bool room_only = false;
};

// The layers counted in messages: those not kept only for their room.
std::size_t counted_layers(std::span<const HeardLayer> layers);

// A new layer mixer at `rate` with every layer built in list order; the first build's error.
verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> heard_mix(
    std::span<const HeardLayer> layers, const EngineSpec& spec, double rate);

// Shapes the velocity of every note-on above 0 by the curve, when the curve shapes every note
// (a curve of one keyboard leaves a file as it is).
void touch_file_events(std::vector<fretverra_core::midi::Event>& events, const touch::Touch& touch);

// Note-ons above velocity 0 in the list.
std::uint64_t note_on_count(std::span<const fretverra_core::midi::Event> events);

}  // namespace fretverra::live
