// The note model's work at a strike: the measured tables it reads, gathered in one record, and
// the computation of a note's recipe from a key, a velocity, the soft pedal and a seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "piano/model/model.h"
#include "piano/model/note.h"

namespace ivorykit::voicing {
struct Voicing;
}
namespace ivorykit::tonematch {
struct ToneMatch;
}
namespace ivorykit::regulate {
struct Regulation;
}
namespace ivorykit::ping {
struct Ping;
}
namespace ivorykit::ring {
struct RingTable;
struct RingTone;
}  // namespace ivorykit::ring

namespace ivorykit::model {

// The measured tables a strike reads; an absent table is a null pointer.
struct NoteTables {
  const voicing::Voicing* c5 = nullptr;
  const voicing::Voicing* c5_top = nullptr;
  const voicing::Voicing* every_key = nullptr;
  const voicing::Voicing* c5_clean = nullptr;
  const voicing::Voicing* c5_top_clean = nullptr;
  const voicing::Voicing* c5_evened = nullptr;
  const voicing::Voicing* c5_top_evened = nullptr;
  const voicing::Voicing* c5_clean_evened = nullptr;
  const voicing::Voicing* c5_top_clean_evened = nullptr;
  const voicing::Voicing* electric = nullptr;
  const voicing::Voicing* steel = nullptr;
  const voicing::Voicing* nylon = nullptr;
  const tonematch::ToneMatch* tone_c5 = nullptr;
  const tonematch::ToneMatch* tone_even = nullptr;
  const regulate::Regulation* strike = nullptr;
  const regulate::Regulation* strike_evened = nullptr;
  const regulate::Regulation* built_in = nullptr;
  const regulate::Regulation* top_level = nullptr;
  const ping::Ping* ping = nullptr;
  const ring::RingTable* ring = nullptr;
  const ring::RingTone* ring_tone = nullptr;

  // The process-wide tables (loaded on the first call).
  static const NoteTables& stored();
  // A plucked voicing's table by name: "electric", "steel", "nylon"; none for another name.
  const voicing::Voicing* guitar(std::string_view name) const;
};

// The result of one felt-hammer run and its energy account, for tests.
struct HammerRun {
  std::vector<std::pair<double, double>> modes;  // (amplitude, phase) per mode, normalised
  double start_energy = 0.0;                     // ½·mh·vh² at the start
  double end_energy = 0.0;  // modes' energy + hammer's kinetic energy + felt's stored energy
};

// Runs the felt-hammer simulation of key index k at curved velocity v′ (1..127) with `modes`
// string modes, uncached.
HammerRun run_hammer(const Model& m, std::size_t k, std::uint8_t v_curved, bool una_corda,
                     unsigned modes);

// The rule partial series of one string of a strike of MIDI key 21..108 (others clamped) at
// curved velocity v′ (1..127), as a recipe starts from it before the measured tables shape it:
// (frequency in Hz, amplitude) per partial. A plucked model takes its string's usual choice.
std::vector<std::pair<double, double>> rule_series(const Model& m, std::uint8_t key,
                                                   std::uint8_t v_curved, bool una_corda,
                                                   const QualitySettings& quality);

// The instrument's velocity curve applied to a MIDI velocity (1..127).
std::uint8_t curved_velocity(double velocity_curve, std::uint8_t velocity);

// `Model::note_touched` with the tables given; `string_records`, when given, receives how many
// leading records are the strings' partials; `lists`, when given, lends the attack lists;
// `attack_later` leaves a measured attack to its stream.
NoteSpec note_with(const Model& m, const NoteTables& tables, std::uint8_t key,
                   std::uint8_t velocity, bool una_corda, const QualitySettings& quality,
                   std::uint64_t seed, const PluckChoice& pluck_choice, std::uint64_t harmonic,
                   std::size_t* string_records = nullptr, bool with_attack = true,
                   pool::SpareLists<float>* lists = nullptr, bool attack_later = false);

}  // namespace ivorykit::model
