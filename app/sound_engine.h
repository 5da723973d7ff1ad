// A read sound turned into a playing engine: one layer built alone, several through the layer
// mixer.
#pragma once

#include <memory>
#include <vector>

#include "app/engine_spec.h"
#include "app/preset_text.h"
#include "base/result.h"
#include "engine/stream/engine.h"

namespace fretverra {

// A layer mixer at `rate` holding one engine per layer (each built by `spec` in its slot, with
// its settings), every slot sharing the room of the first layer that has it (slot 0 if none).
// A list that names a slot twice builds only the last layer of that slot (one_layer_a_slot), as
// the window program opens it. The layers' parameter sets are consumed.
verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> layered_engine(
    std::vector<LayerPreset> layers, const EngineSpec& spec, double rate);

// The engine of a read sound: a layered one through layered_engine, a plain one built alone.
verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> sound_engine(PresetLayers sound,
                                                                            const EngineSpec& spec,
                                                                            double rate);

}  // namespace fretverra
