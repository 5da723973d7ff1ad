// The records of the application's sound state: a slot arrangement kept for undo, the layers
// heard now, a step of the layer dialog, a comparison with another preset, and an engine build
// that runs on a thread of its own.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine_spec.h"
#include "app/player/channel.h"
#include "app/preset_text.h"
#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/engine.h"
#include "engine/stream/layers/layer_settings.h"

namespace fretverra::live {

// A sound slot (A to D).
struct Slot {
  fretverra_core::params::Params sound;   // for the edited slot, the current sound
  fretverra_core::params::Params opened;  // as opened or last saved
  std::string name;
  bool in_use = false;
  bool muted = false;
  bool solo = false;
  fretverra_core::stream::layers::LayerSettings layer;
  std::vector<fretverra_core::params::Params> undo;  // oldest first
};

// Builds one engine from a parameter set at a rate with the builder settings.
using EngineBuild = std::function<verra::Result<std::unique_ptr<fretverra_core::stream::Engine>>(
    const EngineSpec& spec, const fretverra_core::params::Params& params, double rate)>;

using BuildResult = verra::Result<std::unique_ptr<fretverra_core::stream::Engine>>;

// An engine build that has not been collected: its thread sends one result and ends.
struct PendingBuild {
  player::Receiver<BuildResult> result;
  std::size_t slot = 0;  // 0..3 the slots, 4 the compared preset
  std::chrono::steady_clock::time_point started;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread;

  PendingBuild() = default;
  PendingBuild(PendingBuild&&) noexcept = default;
  PendingBuild& operator=(PendingBuild&& o) noexcept {
    if (this != &o) {
      join();
      result = std::move(o.result);
      slot = o.slot;
      started = o.started;
      ended = std::move(o.ended);
      thread = std::move(o.thread);
    }
    return *this;
  }
  ~PendingBuild() { join(); }
  void join() {
    if (thread.joinable()) thread.join();
  }
};

// One slot as packed for keeping: its sound, the sound as opened or saved, its name and undo.
struct SlotRecord {
  fretverra_core::params::Params sound;
  fretverra_core::params::Params saved;
  std::string name;
  std::vector<fretverra_core::params::Params> undo;
};

// The whole slot arrangement, as it was before a layered preset was opened.
struct Layout {
  SlotRecord edited;
  std::array<SlotRecord, 4> slots;
  std::size_t edited_index = 0;
  std::array<fretverra_core::stream::layers::LayerSettings, 4> settings;
  std::size_t room = 0;
  std::array<bool, 4> on{};
};

// The layers heard now, for renders and videos.
struct HeardLayers {
  std::vector<LayerPreset> layers;
  std::size_t room = 0;
  std::uint8_t layered = 0;
  bool room_only = false;  // the last layer is there for its room only, to be played silent
};

// One step of the layer dialog or a layer key.
struct LayerEdit {
  enum class Kind { Toggle, Level, Octave, Delay, AllChannels, Channel, Close };
  Kind kind = Kind::Close;
  std::int8_t step = 0;
};

// A comparison of the sound with another preset, which plays in the fifth place.
struct Compare {
  std::string their_name;
  fretverra_core::params::Params theirs;
  fretverra_core::params::Params yours;
  std::string your_name;
  std::vector<std::pair<std::string_view, std::string_view>> rows;  // (panel title, knob key)
  std::vector<std::string> locked;
  double blend = 0.0;
  bool layered = false;
  bool others_differ = false;
  bool hearing_theirs = false;
  bool taken_any = false;

  // True for a key that no panel shows.
  static bool unseen(std::string_view key);
};

// One preset's sound without opening it: the first layer of a layered one.
struct PresetById {
  fretverra_core::params::Params params;
  std::string name;
  bool layered = false;
};

// A row of the key help: the keys, what they do, where the same is on the screen.
struct HelpRow {
  std::string keys;
  std::string action;
  std::string screen;
};

// The letter of slot 0..3: "A" to "D".
std::string slot_letter(std::size_t slot);

// Whether any value of two sounds is more than 1e-9 from the other's (curves aside).
bool values_differ(const fretverra_core::params::Params& a,
                   const fretverra_core::params::Params& b);

// Whether two knobs differ: values more than 1e-9 apart, or their curves not the same.
bool knob_differs(const fretverra_core::params::Params& a, const fretverra_core::params::Params& b,
                  std::size_t row);

}  // namespace fretverra::live
