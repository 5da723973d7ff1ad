// The attack of a strike rendered from the measured residual tables: noise whose band levels
// follow the measured envelopes (the piano's hammer and action, a guitar's pick), a short
// pick tap, and the guitar body's thump as a few decaying body modes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "piano/model/note.h"
#include "piano/params/params.h"
#include "piano/pool/spare_lists.h"
#include "piano/tables/residual.h"

namespace ivorykit::residual {

// A rendered attack: the left channel, and the right one when the stereo spread is above 0.
struct Rendered {
  std::vector<float> left;
  std::optional<std::vector<float>> right;
};

using Envelopes = std::array<std::optional<Envelope>, BANDS>;

// The measured rendering: band noise following the envelopes over floor(0.4·fs) samples.
// ts: time scale, gk: gain of the bands centred below 500 Hz, gn: of the others, sp: stereo
// spread. The lists are taken from `lists` when given (the same samples either way).
Rendered render_at(std::span<const double> band_edges, const Envelopes& envs, double fs, double rms,
                   double ts, double gk, double gn, double sp, std::uint64_t seed,
                   pool::SpareLists<float>* lists = nullptr);

// The room a rendered list takes at a rate (the rendering's frames run past its end).
std::size_t rendered_room(double fs);

// The tap rendering: a burst of the bands above 500 Hz dying away with τ = tau_s seconds; left
// channel only. g is the noise gain. The list is taken from `lists` when given.
std::vector<float> render_tap(std::span<const double> band_edges, const Envelopes& envs, double fs,
                              double rms, double g, double tau_s, std::uint64_t seed,
                              pool::SpareLists<float>* lists = nullptr);

// The tap's length in samples and its transform size at a time constant in seconds.
std::size_t tap_length(double tau_s, double fs);
std::size_t tap_transform_size(double tau_s, double fs);

// Plans the transforms the renderings use at a rate: 512 and each key's tap size (`pick_tau`
// in ms per key; 0 = no tap).
void plan_transforms(double fs, std::span<const double> pick_tau_ms);

// The note's level reference: rms over 0.05..0.5 s of the partials.
double note_rms(std::span<const model::Partial> partials);

// What a strike's attack is made from. `values` are the key's values; `velocity` is the MIDI
// velocity after the velocity curve; `voicing` is the plucked set-up's voicing (none for the
// piano).
struct AttackInputs {
  explicit AttackInputs(const params::Params& v) : values(&v) {}

  const params::Params* values;
  bool plucked = false;
  std::optional<std::string_view> voicing;
  std::uint8_t key = 60;
  double velocity = 64.0;
  double f0 = 261.6;
  double rate = 48000.0;
  double rms = 0.0;
  std::uint64_t seed = 0;
  pool::SpareLists<float>* lists = nullptr;  // where the rendered lists come from; none: new ones
};

// The body thump of a plucked "nylon" or "steel" note: one partial per body mode (empty when
// the note gets none).
std::vector<model::Partial> body_thump_of(const AttackInputs& in);

// The attack residual; `thumped` tells whether the note got a body thump. Nothing when the
// note gets no residual.
std::optional<Rendered> attack_residual(const AttackInputs& in, bool thumped);

}  // namespace ivorykit::residual
