// The attack of a strike rendered from the measured residual tables: noise whose band levels
// follow the measured envelopes (the piano's hammer and action, a guitar's pick), a short
// pick tap, and the guitar body's thump as a few decaying body modes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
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

// Level in dB of a band envelope at frame time t, its slope in dB/s there, and which of the
// envelope's three pieces t lies in.
struct Level {
  double db, slope;
  int piece;
};

// A band's envelope at a time scale ts: peak level L at tp = tp/ts, a rise of 30 dB up to it
// (over max(tp, 10^-4) s), then the slopes s1·ts for 0.1 s and s2·ts after that. Its
// amplitude factor 10^(level/20) is followed from frame to frame: within one piece the level
// is linear in time, so the factor is taken once on entering the piece and then stepped by a
// constant ratio.
struct BandTrack {
  double L = 0.0, tp = 0.0, rise = 0.0, s1 = 0.0, s2 = 0.0;
  double scale = 0.0;  // the band's bin amplitude per unit factor
  int piece = -1;      // none: the next sounding frame takes the factor afresh
  double factor = 0.0, ratio = 0.0;

  BandTrack() = default;
  BandTrack(const Envelope& e, double ts, double scale_)
      : L(e[0]),
        tp(e[1] / ts),
        rise(std::max(tp, 1e-4)),
        s1(e[2] * ts),
        s2(e[3] * ts),
        scale(scale_) {}

  Level level(double t) const {
    if (t < tp) return {L - 30.0 * (1.0 - t / rise), 30.0 / rise, 0};
    if (t < tp + 0.1) return {L + s1 * (t - tp), s1, 1};
    return {L + 0.1 * s1 + s2 * (t - tp - 0.1), s2, 2};
  }
};

// What a measured rendering derives from its band edges, rate and stereo spread alone.
struct AttackLayout;

// The measured rendering made frame by frame: `render_to` finishes the samples up to a point,
// so a strike renders only what its first piece plays and each later piece what it plays next.
// The samples are those `render_at` gives (the same frames, draws and roundings), each then
// multiplied by `gain` (a sample times 1 is itself).
class AttackStream {
 public:
  AttackStream(std::span<const double> band_edges, const Envelopes& envs, double fs, double rms,
               double ts, double gk, double gn, double sp, std::uint64_t seed);

  // The rendering's length in samples, and whether it has a right channel.
  std::size_t length() const { return length_; }
  bool stereo() const { return stereo_; }
  // Samples finished so far; the rendering is done when they reach its length.
  std::size_t finished() const { return finished_; }
  bool done() const { return finished_ >= length_; }

  // Finishes the samples from `finished()` up to min(upto, length()) in left and, when stereo,
  // right: lists of `length()` samples, zero at first, that only this stream writes.
  void render_to(std::size_t upto, std::span<float> left, std::span<float> right);

  double gain = 1.0;

 private:
  std::shared_ptr<const AttackLayout> layout_;
  std::array<BandTrack, BANDS> track_{};
  std::array<std::size_t, BANDS> sounding_{};
  std::size_t bands_ = 0;
  std::uint64_t s1_ = 0, s2_ = 0;  // the two phase streams' states
  std::size_t length_ = 0, ramp_ = 0;
  std::size_t frames_ = 0, next_frame_ = 0, finished_ = 0;
  double fs_ = 0.0, sp_ = 0.0;
  bool stereo_ = false;
};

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
// note gets no residual. With `later` given, a measured rendering comes as zeroed lists of its
// length and the stream that fills them, put in *later (a tap is rendered at once).
std::optional<Rendered> attack_residual(const AttackInputs& in, bool thumped,
                                        std::shared_ptr<AttackStream>* later = nullptr);

}  // namespace ivorykit::residual
