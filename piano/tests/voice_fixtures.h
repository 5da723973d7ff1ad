// Note models and placements for the voice tests.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "piano/model/model.h"
#include "piano/stream/synth/voice_make.h"

namespace ivorykit::stream::synth::test_support {

// A note model with the seed character `seed` at full character (0: no strands).
inline std::shared_ptr<const model::Model> make_model(double seed,
                                                      std::optional<pluck::PluckSetup> pluck = {}) {
  model::ModelParts m;
  EXPECT_TRUE(m.params.set("seed", seed).ok());
  EXPECT_TRUE(m.params.set("character", 100).ok());
  m.unison_cents.assign(model::KEYS, std::vector<double>{0.0, 0.5});
  m.board_gain = {{4.6, 1.0}, {14.3, 1.0}};
  m.pluck = std::move(pluck);
  m.key_salt = 3;
  return model::Model::make(std::move(m));
}

// Six strings tuned as a guitar's.
inline pluck::PluckSetup guitar() {
  pluck::PluckSetup g;
  g.open_notes = {40, 45, 50, 55, 59, 64};
  g.stiffness = {1e-4, 8e-5, 6e-5, 5e-5, 3e-5, 2e-5};
  g.pluck_point = 0.2;
  g.softness = 0.004;
  return g;
}

// Every partial centred and fed whole to the body.
inline Placement centred(std::size_t, const model::NoteSpec& n) {
  return {std::vector<Triple>(n.partials.size()), std::vector<float>(n.partials.size(), 1.0f)};
}

// A host of Draft quality without body, law or velocity gains.
inline VoiceHost host_of(const model::Model& m, bool stereo = false) {
  VoiceHost h;
  h.model = &m;
  h.quality = model::QualitySettings::of(render::QualityLevel::Draft);
  h.stereo = stereo;
  h.place = centred;
  h.early_level = [](const model::NoteSpec&, const Placement&) { return 0.0; };
  return h;
}

}  // namespace ivorykit::stream::synth::test_support
