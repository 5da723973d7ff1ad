// The note model's construction and its closed-form key physics.
#include "piano/model/model.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/db.h"
#include "base/result.h"
#include "dsp/fft.h"
#include "piano/tables/attack.h"
#include "piano/tables/ping.h"
#include "piano/tables/regulate.h"
#include "piano/tables/residual.h"
#include "piano/tables/ring.h"
#include "piano/tables/tonematch.h"
#include "piano/tables/voicing.h"

namespace ivorykit::model {

namespace {

// Every measured table read now, on the thread that builds the engine.
void load_tables() {
  using voicing::Voicing;
  // Only the calls matter: each accessor's result is dropped, and the pointer is cast to void so
  // the unused loop variable draws no warning.
  for (const Voicing* v :
       {Voicing::c5(), Voicing::c5_top(), Voicing::every_key(), Voicing::c5_clean(),
        Voicing::c5_top_clean(), Voicing::c5_evened(), Voicing::c5_top_evened(),
        Voicing::c5_clean_evened(), Voicing::c5_top_clean_evened(), Voicing::guitar("electric"),
        Voicing::guitar("steel"), Voicing::guitar("nylon")})
    (void)v;
  (void)tonematch::ToneMatch::c5();
  (void)tonematch::ToneMatch::even();
  (void)regulate::Regulation::strike();
  (void)regulate::Regulation::strike_evened();
  (void)regulate::Regulation::built_in();
  (void)regulate::Regulation::top_level();
  (void)ping::Ping::c5();
  (void)ring::RingTable::grands();
  (void)ring::RingTone::table();
  (void)residual::Residual::c5();
  (void)residual::Residual::guitar("nylon");
  (void)residual::Residual::guitar("steel");
  (void)residual::body_thump("nylon");
  (void)residual::body_thump("steel");
}

}  // namespace

// The base value is log-linear in the key. Both branches give 10^-4.06 at key index 24; it rises
// 0.037 decades per key above that and 0.0166 per key below. Size 1 leaves it unchanged. A smaller
// size multiplies it by 1 + (1 − size)(g + b), and a larger one by (1 + g + b) raised to a
// negative power. Example: key 20 at size 0.5 has g = 1.4 and b = 0, giving a factor of 1.7.
double inharmonicity_at(std::size_t k, double size) {
  const double kk = double(k);
  const double b0 = kk >= 24.0 ? std::pow(10.0, 0.037 * (kk - 24.0) - 4.06)
                               : std::pow(10.0, 0.0166 * (24.0 - kk) - 4.06);
  const double c = 1.0 - size;
  const double g = 1.4 * std::clamp(1.0 - (kk - 20.0) / 25.0, 0.0, 1.0);
  const double b = -0.25 * std::clamp((kk - 30.0) / 20.0, 0.0, 1.0);
  const double h = c >= 0.0 ? 1.0 + c * (g + b) : std::pow(1.0 + g + b, 1.6 * c);
  return b0 * h;
}

// Equal temperament from the tuning knob, the frequency of key index 48 (MIDI 69, since MIDI is k
// + 21). A stretch in cents then bends it, growing as |x|^2.26 away from that key. At stretch 1,
// key 87 goes up about 22.3 cents and key 0 down 19.4.
double Model::fundamental(std::size_t k) const {
  const double kk = double(k);
  const double x = (kk - 48.0) / 48.0;
  const double g = x >= 0.0 ? 35.7 : -19.4;
  const double s = std::pow(std::fabs(x), 2.26) * g * value(Knob::stretch);
  return value(Knob::tuning) * std::pow(2.0, (kk + 21.0 - 69.0) / 12.0) * std::pow(2.0, s / 1200.0);
}

double Model::inharmonicity_of(std::size_t k) const {
  return inharmonicity_at(k, value(Knob::size));
}

HammerShape Model::hammer(std::size_t k, double v, bool una) const {
  return hammer_of(k, v, una, key_value(k, Knob::hardness));
}

// The corner scales with hardness, the fundamental and a velocity factor q. q is 1 at velocity
// 0.75 and, with velocity_brightness 1, doubles per quarter of velocity. Una corda lowers the
// corner by up to half and adds una_corda to the roll-off. Example: key 0 at velocity 0.75, with
// velocity_brightness and bass_taper 1 and no una, has roll-off 0.3 + 2 + 2 = 4.3.
HammerShape Model::hammer_of(std::size_t k, double v, bool una, double hardness) const {
  const double f0 = fundamental(k);
  const double vb = key_value(k, Knob::velocity_brightness);
  const double uc = value(Knob::una_corda);
  const double tt = value(Knob::treble_taper);
  const double bt = value(Knob::bass_taper);
  const double t = double(k) / 87.0, s = double(k) / 36.0;
  const double rolloff = tt * 2.6 * t * t * t + (1.0 - tt) * 1.5 * t * t +
                         ((1.0 - v) * 1.2 * vb + 2.0) + std::max(1.0 - s, 0.0) * 2.0 * bt +
                         (una ? uc : 0.0);
  const double q = std::pow(2.0, (v - 0.75) * 4.0 * vb);
  const double w = una ? 1.0 - 0.5 * uc : 1.0;
  const double A = (hardness * 1.1 + 0.45) * (2.4 * f0 + 350.0) * q * w;
  const double C = std::pow(q, 0.25) * 1.6 * f0;
  // The corner never drops below C, which follows the fundamental; a NaN C leaves it at A.
  const double corner = std::isnan(C) ? A : std::max(A, C);
  return {corner, rolloff, k};
}

double Model::excitation(std::size_t n, double fn, const HammerShape& shape) const {
  double out = 0.0;
  excitations(n, fn, std::span(&shape, 1), std::span(&out, 1));
  return out;
}

ExcitationBase Model::excitation_base(std::size_t n, double fn, std::size_t key) const {
  const double sp = value(Knob::strike_position);
  // hp is a high-pass whose half point is 70 Hz (fn = 70 gives 0.5). The comb s nulls partials
  // where n times strike_position is whole, and the 0.02 floor keeps those faintly present. c
  // raises s to the power 1 − 0.7·(key/87)², from 1 at key 0 to 0.3 at key 87, so s = 0.1 becomes
  // about 0.5 in the top key.
  const double r = 70.0 / fn;
  const double hp = 1.0 / (1.0 + r * r);
  // n^-1/2, the same powers kept for the partial numbers a keyboard reaches.
  static const std::array<double, 2048> inverse_roots = [] {
    std::array<double, 2048> t{};
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = std::pow(double(i), -0.5);
    return t;
  }();
  const double pn = n < inverse_roots.size() ? inverse_roots[n] : std::pow(double(n), -0.5);
  const double s = std::max(std::fabs(std::sin(std::numbers::pi * double(n) * sp)), 0.02);
  const double e = double(key) / 87.0;
  return {hp, pn, s, std::pow(s, 1.0 - 0.7 * e * e), key};
}

void Model::excitations_from(const ExcitationBase& b, double fn,
                             std::span<const HammerShape> shapes, std::span<double> out) {
  // c from the base is reused while consecutive shapes share its key. A shape of another key
  // recomputes c from s, and that key then stands for the shapes after it, so shapes grouped by
  // key save pow calls. Writes stop at the shorter span.
  std::size_t key = b.key;
  double c = b.c;
  for (std::size_t j = 0; j < shapes.size() && j < out.size(); ++j) {
    const HammerShape& shape = shapes[j];
    if (shape.key != key) {
      key = shape.key;
      const double e = double(key) / 87.0;
      c = std::pow(b.s, 1.0 - 0.7 * e * e);
    }
    // The hammer's low-pass is 0.5 at the corner and falls with the roll-off exponent above it: at
    // twice the corner with roll-off 4 it is 1/17.
    const double lp = 1.0 / (1.0 + std::pow(fn / shape.corner_hz, shape.rolloff));
    out[j] = lp * b.hp * b.pn * c;
  }
}

void Model::excitations(std::size_t n, double fn, std::span<const HammerShape> shapes,
                        std::span<double> out) const {
  if (shapes.empty() || out.empty()) return;
  excitations_from(excitation_base(n, fn, shapes[0].key), fn, shapes, out);
}

double Model::rule_energy(std::size_t k, const HammerShape& shape) const {
  double sum = 0.0;
  rule_energies(k, std::span(&shape, 1), std::span(&sum, 1));
  return sum;
}

void Model::rule_energies(std::size_t k, std::span<const HammerShape> shapes,
                          std::span<double> out) const {
  rule_energies(k, shapes, out, {});
}

void Model::rule_energies(std::size_t k, std::span<const HammerShape> shapes, std::span<double> out,
                          std::span<const ExcitationBase> bases) const {
  const double f0 = fundamental(k);
  const double B = inharmonicity_of(k);
  // Per shape, the squared excitations are summed over the stiff string's partials n·f0·√(1 + B
  // n²). The sum runs from n = 1 until n reaches 200 or a partial passes 16 kHz. At most four
  // shapes are done, the size of the scratch array a, and out entries past that are left
  // untouched.
  const std::size_t count = std::min<std::size_t>({shapes.size(), out.size(), 4});
  std::array<double, 4> a{};
  for (std::size_t j = 0; j < count; ++j) out[j] = 0.0;
  if (count == 0) return;
  for (std::size_t n = 1; n <= 200; ++n) {
    const double nn = double(n);
    // Example: with B = 1e-4, partial 10 sits at 10·f0·√1.01, about 0.5% sharp.
    const double fn = nn * f0 * std::sqrt(1.0 + B * nn * nn);
    if (fn > 16000.0) break;
    // Given bases stand in only for the first partials. They must be made for the first shape's
    // key at these same fn to give the same sums.
    const ExcitationBase b =
        n <= bases.size() ? bases[n - 1] : excitation_base(n, fn, shapes[0].key);
    excitations_from(b, fn, shapes.first(count), std::span(a).first(count));
    for (std::size_t j = 0; j < count; ++j) out[j] += a[j] * a[j];
  }
}

std::array<double, 2> Model::still_energies(std::size_t k, bool una) const {
  // Each key has four slots: two energies without una corda, then two with. A k past the keyboard
  // shares the last key's slots. Example: key 3 with una is slot (3·2 + 1)·2 = 14.
  const std::size_t at = (std::min(k, KEYS - 1) * 2 + (una ? 1 : 0)) * 2;
  std::array<double, 2> e{still_energy[at].load(std::memory_order_relaxed),
                          still_energy[at + 1].load(std::memory_order_relaxed)};
  // Zero, negative or NaN means not worked out. Each value is stored on its own, so a reader may
  // mix two writers' values, which are the same numbers.
  if (!(e[0] > 0.0) || !(e[1] > 0.0)) {
    const std::array<HammerShape, 2> shapes{hammer_of(k, 0.75, una, key_value(k, Knob::hardness)),
                                            hammer_of(k, 0.75, una, 0.55)};
    rule_energies(k, shapes, e);
    still_energy[at].store(e[0], std::memory_order_relaxed);
    still_energy[at + 1].store(e[1], std::memory_order_relaxed);
  }
  return e;
}

StrikeResult Model::cached_strike(const StrikeKey& key) const {
  // The map is shared by every thread using the model, so each access holds strike_mutex. An
  // absent key gives a null pointer.
  std::lock_guard lock(strike_mutex);
  auto it = strike_cache.find(key);
  return it == strike_cache.end() ? nullptr : it->second;
}

void Model::keep_strike(const StrikeKey& key, StrikeResult result) const {
  std::lock_guard lock(strike_mutex);
  // An entry already kept for the same key is replaced.
  strike_cache[key] = std::move(result);
}

std::shared_ptr<const Model> Model::make(ModelParts parts) {
  VERRA_ASSERT(parts.board_gain.size() >= 2);
  auto m = std::make_shared<Model>();
  // The values must be in place before seed_character and the key gains below, which read them
  // through value and key_value.
  m->params = std::move(parts.params);
  m->key_params = std::move(parts.key_params);
  m->pluck = std::move(parts.pluck);
  m->rate = parts.rate;
  m->unison_cents = std::move(parts.unison_cents);
  m->board_gain = std::move(parts.board_gain);
  m->key_salt = parts.key_salt;
  SeedCharacter ch = seed_character(m->params);
  m->strands = std::move(ch.strands);
  m->voice = std::move(ch.voice);
  for (std::size_t k = 0; k < KEYS; ++k) {
    // Each gain brings a plain strike's rule energy at velocity 0.75 to 1. Keys above index 58 are
    // then cut linearly, reaching −13 dB at key 87.
    const double e = m->rule_energy(k, m->hammer(k, 0.75, false));
    const double roll = std::max(0.0, (double(k) - 58.0) / 29.0);
    m->key_gain[k] = verra::db_to_gain(-13.0 * roll) / std::sqrt(e);
  }
  load_tables();
  std::vector<double> taus(KEYS);
  // The residual's transforms are planned from each key's pick_tau at this rate.
  for (std::size_t k = 0; k < KEYS; ++k) taus[k] = m->key_value(k, Knob::pick_tau);
  residual::plan_transforms(m->rate, taus);
  return m;
}

double damper_strength(const params::Params& values, std::size_t k) {
  // Keys from index 68 up have no damper unless top_dampers is at least 0.5. damper_scale at 0.5
  // or more squares the strength, so 0.5 becomes 0.25.
  const double d =
      k < 68 || knob(values, Knob::top_dampers) >= 0.5 ? knob(values, Knob::damper) : 0.0;
  return knob(values, Knob::damper_scale) >= 0.5 ? d * d : d;
}

namespace {

// The coherence of the unison at share x of its start angles.
double coherence(double a, double b, unsigned c, double e, double x) {
  // Both forms are 1 at x = 0. With three strings, the two angles and their difference are
  // averaged, the difference weighted by e.
  if (c == 2) return std::cos(a * x);
  return (std::cos(a * x) + std::cos(b * x) + e * std::cos((b - a) * x)) / (2.0 + e);
}

}  // namespace

double unison_share(double a, double b, unsigned c, double e, double th) {
  if (c < 2 || th >= 1.0) return 0.0;
  // Bisection over x in [0, 1]: lo moves up while the coherence at the midpoint is still above th.
  // Sixteen halvings leave an interval of 2^-16. If coherence never falls to th, the result
  // approaches 1.
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 16; ++i) {
    const double mid = (lo + hi) / 2.0;
    if (th < coherence(a, b, c, e, mid)) lo = mid;
    else hi = mid;
  }
  return (lo + hi) / 2.0;
}

void UnisonShares::reset(double a, double b, unsigned c, double e) {
  a_ = a, b_ = b, c_ = c, e_ = e;
  // Clearing known_ drops coherences from earlier angles; value_ is read only where known_ is set.
  value_.resize(KEPT);
  known_.assign(KEPT, 0);
}

double UnisonShares::operator()(double th) {
  if (c_ < 2 || th >= 1.0) return 0.0;
  double lo = 0.0, hi = 1.0;
  // Bisection point `node`: 1 first, then 2·node + 1 above it and 2·node below.
  std::size_t node = 1;
  for (int i = 0; i < 16; ++i) {
    const double mid = (lo + hi) / 2.0;
    double l;
    // Nodes below KEPT cover the first 12 levels, from node 1 up to node 4095. Deeper points, and
    // every point before the first reset (known_ empty), are worked out on each call. The
    // comparisons match unison_share's, so the result is the same.
    if (node < known_.size()) {
      if (!known_[node]) {
        value_[node] = coherence(a_, b_, c_, e_, mid);
        known_[node] = 1;
      }
      l = value_[node];
    } else {
      l = coherence(a_, b_, c_, e_, mid);
    }
    if (th < l) {
      lo = mid;
      node = 2 * node + 1;
    } else {
      hi = mid;
      node = 2 * node;
    }
  }
  return (lo + hi) / 2.0;
}

}  // namespace ivorykit::model
