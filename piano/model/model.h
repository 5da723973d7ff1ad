// The shared note model of a piano engine: the instrument's values, the per-key values, the
// plucked set-up, the per-key gains and detunes, the soundboard's gain, the seed character and
// the cache of hammer runs; and the closed-form key physics every strike starts from.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "piano/model/character.h"
#include "piano/model/knobs.h"
#include "piano/model/note.h"
#include "piano/model/pluck.h"
#include "piano/model/strands.h"
#include "piano/model/voice.h"
#include "piano/params/params.h"
#include "piano/pool/spare_lists.h"

namespace ivorykit::model {

inline constexpr std::size_t KEYS = 88;

struct HammerShape {
  double corner_hz;  // corner frequency of the hammer's low-pass, Hz
  double rolloff;    // exponent of the roll-off above the corner
  std::size_t key;   // key index it was made for
  bool operator==(const HammerShape&) const = default;
};

// The factors of partial n's excitation that the hammer shapes of one key share.
struct ExcitationBase {
  double hp;        // the string's high-pass at the partial
  double pn;        // n^-1/2
  double s;         // the strike position's comb, at least 0.02
  double c;         // s raised for the key
  std::size_t key;  // the key c is for
};

// What `Model::make` takes as the engine makes it.
struct ModelParts {
  params::Params params;                   // resolved values
  std::vector<params::Params> key_params;  // 88 per-key sets with keyboard curves, else empty
  std::optional<pluck::PluckSetup> pluck;
  double rate = 48000.0;
  std::vector<std::vector<double>> unison_cents;      // 88 lists of string detunes, cents
  std::vector<std::pair<double, double>> board_gain;  // (log2 Hz, gain), at least two pairs
  std::uint64_t key_salt = 0;                         // the engine's seed
};

struct StrikeKey {
  std::size_t key;
  std::uint8_t velocity;
  bool una_corda;
  unsigned modes;
  auto operator<=>(const StrikeKey&) const = default;
};
using StrikeResult = std::shared_ptr<const std::vector<std::pair<double, double>>>;

// A plucked note's (string index, fret), chosen before the strike.
using PluckChoice = std::optional<std::pair<std::size_t, std::uint8_t>>;

struct Model {
  params::Params params;
  std::vector<params::Params> key_params;
  std::optional<pluck::PluckSetup> pluck;
  double rate = 48000.0;
  std::array<double, KEYS> key_gain{};
  std::vector<std::vector<double>> unison_cents;
  std::vector<std::pair<double, double>> board_gain;
  std::uint64_t key_salt = 0;
  strands::Strands strands;
  voice::Voice voice;

  mutable std::mutex strike_mutex;
  mutable std::map<StrikeKey, StrikeResult> strike_cache;

  // Builds the model: the seed character and key_gain from the values, every measured table
  // loaded and every transform size of the attack residual planned, so no strike reads a file
  // or plans a transform. A board_gain of fewer than two pairs stops the program.
  static std::shared_ptr<const Model> make(ModelParts parts);

  // Model-wide knob.
  double value(Knob k) const { return knob(params, k); }
  // The values of key index k: its own set when there is one, else the model's.
  const params::Params& key_set(std::size_t k) const {
    return k < key_params.size() ? key_params[k] : params;
  }
  double key_value(std::size_t k, Knob kn) const { return knob(key_set(k), kn); }

  // Key physics.
  double fundamental(std::size_t k) const;
  double inharmonicity_of(std::size_t k) const;
  HammerShape hammer(std::size_t k, double v, bool una) const;
  HammerShape hammer_of(std::size_t k, double v, bool una, double hardness) const;
  double excitation(std::size_t n, double fn, const HammerShape& shape) const;
  double rule_energy(std::size_t k, const HammerShape& shape) const;
  // The same for several shapes at once (the factors they share computed once per partial):
  // out[j] is the value for shapes[j]. rule_energies takes at most four shapes.
  void excitations(std::size_t n, double fn, std::span<const HammerShape> shapes,
                   std::span<double> out) const;
  void rule_energies(std::size_t k, std::span<const HammerShape> shapes,
                     std::span<double> out) const;
  // The shared factors of partial n at frequency fn for key index `key`, and the excitations
  // from them: the same bits as `excitations`.
  ExcitationBase excitation_base(std::size_t n, double fn, std::size_t key) const;
  static void excitations_from(const ExcitationBase& base, double fn,
                               std::span<const HammerShape> shapes, std::span<double> out);
  // `rule_energies` with the factors of the first partials given (bases[n − 1] for partial n,
  // made for the first shape's key at the frequencies `rule_energies` takes), the rest computed.
  void rule_energies(std::size_t k, std::span<const HammerShape> shapes, std::span<double> out,
                     std::span<const ExcitationBase> bases) const;
  // The rule energies of key index k's hammer shapes at velocity 0.75 with the key's hardness
  // and with hardness 0.55, which a strike's hardness balance takes: worked out on first use
  // and kept (each value written whole; racing threads store the same bits).
  std::array<double, 2> still_energies(std::size_t k, bool una) const;
  mutable std::array<std::atomic<double>, KEYS * 4> still_energy{};  // 0: not worked out yet

  // The recipe of one strike of MIDI key 21..108 (others clamped to the keyboard's ends) at a
  // MIDI velocity; `harmonic` 2..6 keeps only multiples of it (0 counts as 1). The attack lists
  // are taken from `lists` when given (the same samples either way). With `attack_later`, a
  // measured attack comes as zeroed lists and the stream that fills them as they are played.
  NoteSpec note_touched(std::uint8_t key, std::uint8_t velocity, bool una_corda,
                        const QualitySettings& quality, std::uint64_t seed,
                        const PluckChoice& pluck_choice, std::uint64_t harmonic,
                        pool::SpareLists<float>* lists = nullptr, bool attack_later = false) const;
  // The same recipe without the attack rendering (its `attack_left`/`attack_right` empty): for
  // the level of a note, which reads only its partials.
  NoteSpec note_partials(std::uint8_t key, std::uint8_t velocity, bool una_corda,
                         const QualitySettings& quality, std::uint64_t seed,
                         const PluckChoice& pluck_choice, std::uint64_t harmonic) const;

  // The felt-hammer results kept for the engine's life.
  StrikeResult cached_strike(const StrikeKey& key) const;
  void keep_strike(const StrikeKey& key, StrikeResult result) const;
};

// The key's damper strength from its values: 0 for keys without dampers.
double damper_strength(const params::Params& values, std::size_t k);

// The share of the unison's start angles (a, b against the first string) at which the
// coherence of c strings with cross weight e falls to th.
double unison_share(double a, double b, unsigned c, double e, double th);

// `unison_share` for one set of angles, string count and cross weight, asked for many th: the
// coherence at each of the bisection's first points is kept once worked out. The same bits.
class UnisonShares {
 public:
  // Takes the angles, string count and cross weight, forgetting what was kept.
  void reset(double a, double b, unsigned c, double e);
  double operator()(double th);

 private:
  static constexpr std::size_t KEPT = std::size_t(1) << 12;  // the first 12 levels' points
  double a_ = 0.0, b_ = 0.0, e_ = 0.0;
  unsigned c_ = 0;
  std::vector<double> value_;        // KEPT long after the first reset (on the heap: a
  std::vector<std::uint8_t> known_;  // thread's kept copy does not weigh on every thread)
};

// Inharmonicity of key index k at a piano size (the rule `inharmonicity_of` applies).
double inharmonicity_at(std::size_t k, double size);

}  // namespace ivorykit::model
