// The level law: how loud each key speaks over its first half second at five reference
// velocities, as the microphones hear it through the body, smoothed over the octave around each
// key. Strikes are scaled toward it (law_gain). Built at construction on four worker threads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "piano/model/model.h"
#include "piano/stream/synth/mics.h"
#include "piano/stream/synth/voice_make.h"
#include "piano/tables/body_response.h"

namespace ivorykit::stream::synth {

inline constexpr std::array<std::uint8_t, 5> LAW_VELOCITIES{20, 45, 70, 95, 120};

// What the law shares with the strike path.
struct LawInputs {
  const model::Model* model = nullptr;
  model::QualitySettings quality{};
  std::uint64_t seed = 0;
  const regulate::BodyResponse* body = nullptr;
  std::uint32_t feed_mode = 0;
  float feed_gain = 1.1885022f;
  bool key_phases = false;
  SpreadSettings spread{};
};

// The early levels in dB of one key at the five reference velocities (unsmoothed).
LawLevels key_law(const LawInputs& in, std::size_t key);

// The mean over the 13 keys around each key (indices clamped to the keyboard) of raw rows.
std::vector<LawLevels> smooth_law(const std::vector<LawLevels>& raw);

// The smoothed table of 88 keys, worked out on four threads. A failing worker stops the
// program with "level law".
std::vector<LawLevels> level_law(const LawInputs& in);

}  // namespace ivorykit::stream::synth
