// One sounding note of the piano engine: its oscillators, their placement, the strand state that
// moves them, and the envelope, noise, attack, knock and transient values of its strike.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "piano/model/strands.h"
#include "piano/stream/synth/noise.h"
#include "piano/stream/synth/osc.h"

namespace ivorykit::residual {
class AttackStream;
}

namespace ivorykit::stream::synth {

inline constexpr std::size_t STRANDS = strands::STRANDS;

// Two strands of a note that trade energy and sway in pitch and level together.
struct StrandLink {
  std::uint8_t a = 0, b = 0;  // a < b
  double exchange_depth = 0.0;
  double exchange_rate = 0.0;   // Hz
  double exchange_phase = 0.0;  // rad
  double pitch_depth = 0.0;     // cents
  double level_depth = 0.0;
  double sway_rate = 0.0;   // Hz
  double sway_phase = 0.0;  // rad
  bool operator==(const StrandLink&) const = default;
};

// What a voice's strands do: 2 nothing, 0 links and onsets, 1 those and the slow wander.
enum VoiceKind : std::int32_t { KIND_STRANDS = 0, KIND_WANDER = 1, KIND_PLAIN = 2 };

struct Voice {
  std::optional<std::size_t> string;  // the plucked string; none for a piano voice
  bool has_noise = false;
  Noise noise;
  std::int32_t kind = KIND_PLAIN;

  // Strand state.
  std::array<std::array<double, 6>, STRANDS> walk{};  // w0, w1, s1, s2, j0, j1
  std::array<double, STRANDS> level_depth{}, cents_depth{};
  double rattle_level = 0.0, rattle_cents = 0.0;
  double wander_pole = 0.0, jolt_pole = 0.0;
  double wander_scale = 0.0, rattle_scale = 0.0;
  std::uint64_t rng = 0;
  double energy_ref = 0.0;
  bool motion_ready = false;
  std::optional<std::vector<StrandLink>> links;
  std::array<std::pair<double, double>, STRANDS> onsets{};  // (A, τ in s)
  std::array<double, STRANDS> refs{};
  std::array<double, STRANDS> targets{};
  std::array<Complex, STRANDS> motions{};
  std::array<double, STRANDS> strand_hz{};

  std::vector<Osc> partials;
  std::vector<float> attack_left, attack_right;
  // The stream that fills the attack lists ahead of the samples played, until it is done.
  std::shared_ptr<residual::AttackStream> attack_stream;
  std::size_t key = 0;
  std::uint64_t age = 0;
  std::size_t start = 0;
  std::uint64_t fade_in_len = 0;
  std::uint64_t rise_len = 0;
  double rise_tau = 0.0;
  double knock_amp = 0.0;
  std::uint64_t knock_len = 2;
  std::uint64_t transient_len = 1;
  double transient_tau = 1.0;
  std::uint64_t max_age = 0;
  double detune_cents = 0.0;
  float drive_depth = 1.0f;
  float damper_applied = 0.0f;
  float damper_strength = 0.0f;
  float transient_send = 0.0f;
  float gain_left = 1.0f, gain_right = 1.0f;
  float level_target = 1.0f, level = 1.0f, fade_target = 1.0f, fade = 1.0f;
  float peak = 0.0f;
  bool stereo = false;
  bool has_less = false;
};

}  // namespace ivorykit::stream::synth
