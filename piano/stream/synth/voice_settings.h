// What making a voice reads of its engine, held by value (the engine's body response and level
// law shared, never changed once built): a strike helper makes a voice from these while the
// engine plays on, with the same bits as the engine's own thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "piano/model/model.h"
#include "piano/stream/synth/mics.h"
#include "piano/stream/synth/voice_make.h"
#include "piano/tables/body_response.h"

namespace ivorykit::stream::synth {

struct VoiceSettings {
  std::shared_ptr<const model::Model> model;
  model::QualitySettings quality{24, 2, false};
  double rate = 48000.0;
  double rattle = 0.0;
  double regulation = 0.0;
  std::shared_ptr<const regulate::BodyResponse> body;  // none: no level regulation
  std::shared_ptr<const std::vector<LawLevels>> law;   // 88 keys, or none
  SpreadSettings spread{};                             // stereo when spread.spread > 0
  bool key_phases = false;
  std::uint32_t feed_mode = 0;
  float feed_gain = 1.0f;
  bool velocity_gains_on = false;
  std::array<double, 128> velocity_gains{};
};

// A host that reads `s` (which must outlive it), its oscillator lists from `oscs` when given.
VoiceHost host_of(const VoiceSettings& s, pool::SpareLists<Osc>* oscs);

}  // namespace ivorykit::stream::synth
