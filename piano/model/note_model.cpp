// A strike's recipe: set-up, decay rules and level; the felt-hammer run and the rule partial
// series; the measured partials; the partials of every string and the extra families; and the
// attack components with the recipe's scalars.
#include "piano/model/note_model.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "base/db.h"
#include "base/random.h"
#include "base/result.h"
#include "piano/model/character.h"
#include "piano/model/strike_step.h"
#include "piano/tables/attack.h"
#include "piano/tables/ping.h"
#include "piano/tables/regulate.h"
#include "piano/tables/ring.h"
#include "piano/tables/tonematch.h"
#include "piano/tables/voicing.h"

namespace ivorykit::model {

namespace {

using verra::db_to_gain;
using voicing::Measured;
using voicing::Voicing;
// Half turn in radians; it sets strike-position nulls, the odd-partial phase flip and the
// two-string angle.
constexpr double PI = std::numbers::pi;
// Full turn in radians; phases are wrapped into [0, TAU) and scatter widths are given as fractions
// of it.
constexpr double TAU = 2.0 * std::numbers::pi;
// ln 1000. A rate of LN1000/T brings an amplitude down by a factor of 1000 (60 dB) in T seconds,
// since e^(−6.9078) ≈ 0.001.
constexpr double LN1000 = 6.9078;

using Points = std::initializer_list<std::pair<double, double>>;

// Piecewise interpolation in x between the points, the end values outside them: linear in y,
// or with `geometric` in the logarithm of y.
double interpolate(double x, Points pts, bool geometric) {
  // The points must be in rising x and hold at least one entry; every caller passes a literal
  // list.
  const auto* p = pts.begin();
  const std::size_t n = pts.size();
  // Written as !(x > first) so that a NaN x also gets the first value rather than falling through
  // the loop.
  if (!(x > p[0].first)) return p[0].second;
  // Finds the first segment whose right end reaches x. For example, lin(20, {{10, 0.16}, {30,
  // 0.43}}) gives t = 0.5 and 0.295. geo(12, {{0, 27}, {24, 40}}) gives √(27·40) ≈ 32.9.
  for (std::size_t i = 1; i < n; ++i)
    if (x <= p[i].first) {
      const double t = (x - p[i - 1].first) / (p[i].first - p[i - 1].first);
      if (geometric) return std::pow(p[i - 1].second, 1.0 - t) * std::pow(p[i].second, t);
      return p[i - 1].second + t * (p[i].second - p[i - 1].second);
    }
  // x beyond the last point takes the last value, so every key past the table holds its end value.
  return p[n - 1].second;
}

double lin(double x, Points pts) { return interpolate(x, pts, false); }
double geo(double x, Points pts) { return interpolate(x, pts, true); }

// The 1e-9 floor keeps the logarithm finite for zero or negative rates before they are averaged or
// fitted.
double lnmax(double x) { return std::log(std::max(x, 1e-9)); }

// exp((1 − t)·ln max(a, lo) + t·ln max(b, lo)). Where t is 1 and max(a, lo) finite, the first
// term is ±0 and adding it changes nothing, so its logarithm is not taken (and likewise for b
// where t is 0): the same bits as the full expression.
double blend_floor(double a, double b, double t, double lo) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  if (t == 1.0 && a < INF) return std::exp(std::log(std::max(b, lo)));
  if (t == 0.0 && b < INF) return std::exp(std::log(std::max(a, lo)));
  // General case, a geometric blend with both inputs floored at lo. For example, a = 4, b = 9, t =
  // 0.5 gives exp(0.5·ln 4 + 0.5·ln 9) = 6.
  return std::exp((1.0 - t) * std::log(std::max(a, lo)) + t * std::log(std::max(b, lo)));
}

double blend_log(double a, double b, double t) { return blend_floor(a, b, t, 1e-9); }

// Runs one SplitMix64 step from the caller's state and writes the advanced state back. Repeated
// calls on one variable give a fixed sequence, so the order of draws decides each value.
double uniform(std::uint64_t& state) {
  verra::SplitMix64 g(state);
  const double u = g.uniform();
  state = g.state();
  return u;
}

// The element at position count/2 of the values sorted in a total order (NaN last).
double median_of(std::span<double> v) {
  // Sorts the caller's span in place, which reorders the scratch list passed in. NaN is placed
  // after every number, so it only reaches the middle when most values are NaN.
  std::sort(v.begin(), v.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
  // For an even count this takes the upper of the two middle values. With 4 values it takes index
  // 2.
  return v[v.size() / 2];
}

// The soundboard's gain at frequency f.
double board_at(const Model& m, double f) {
  // The pairs are (log2 of frequency, gain). Their first values must rise, and the assert needs at
  // least two.
  const auto& bg = m.board_gain;
  const std::size_t count = bg.size();
  VERRA_ASSERT(count >= 2);
  const double first = bg.front().first, last = bg.back().first;
  // Frequencies below 25 Hz read as 25 Hz, which also keeps log2 away from zero and negative
  // input.
  const double x = std::log2(std::max(f, 25.0));
  // The segment index is guessed from x's share of the whole span, as if the points were evenly
  // spaced. For example, with 5 points from 5 to 15 and f = 1024, x = 10 and jf = floor(4·5/10) =
  // 2.
  double jf = std::floor(double(count - 1) * (x - first) / (last - first));
  // A negative or NaN guess goes to the first segment.
  if (!(jf >= 0.0)) jf = 0.0;
  // Capping at 1e15 before the conversion keeps the double inside size_t's range. The min with
  // count − 2 then keeps j + 1 valid.
  const std::size_t j = std::min<std::size_t>(std::size_t(std::min(jf, 1e15)), count - 2);
  // The clamp keeps the reading inside segment j's two values even when the points are not evenly
  // spaced and the guess misses.
  const double t = std::clamp((x - bg[j].first) / (bg[j + 1].first - bg[j].first), 0.0, 1.0);
  const double g = bg[j].second + t * (bg[j + 1].second - bg[j].second);
  // A NaN gain reads as 1, and the result always lies in [0.15, 5].
  return std::clamp(std::isnan(g) ? 1.0 : g, 0.15, 5.0);
}

// Working lists of a strike, kept per thread so a strike allocates only the recipe's lists.
struct Scratch {
  // Per partial of the rule series: frequency, amplitude and phase.
  std::vector<double> fn, an, ph;
  // meas holds the measured values per partial (empty where no table has one); meas2 is purify's
  // copy of them before smoothing.
  std::vector<std::optional<Measured>> meas, meas2;
  // The records under construction. Their strand, ts, ref_a and ref_r entries run index for index
  // with them.
  std::vector<Partial> recs;
  std::vector<std::uint8_t> strand;
  std::vector<double> ts;           // per record: strand decay factor
  std::vector<double> ref_a, ref_r;  // per record: amplitude and rate without strike step and bell
  std::vector<std::array<double, 3>> kept;  // string 0's (f, a, r) per partial
  // General lists that several stages reuse in turn, such as build adjustments, neighbour medians
  // and the tone curves.
  std::vector<double> tmp, tmp2;
  std::vector<std::pair<double, double>> scatter;
  std::vector<double> after_now, after_ref;  // per partial: measured aftersound levels
  std::vector<double> exc;                   // per partial: the rule excitation
  std::vector<ExcitationBase> bases;         // per partial: the excitation's shared factors
  std::vector<double> e2;                    // per record: e^(−2·decay), filled when first asked
  std::vector<std::array<double, 4>> fields;  // per partial: the fields purity smooths
  std::vector<double> octaves;                // per partial: log2 of its ratio to f0
  UnisonShares shares;                        // the unison shares of a strike
};

Scratch& scratch() {
  // Each thread has one Scratch, and NoteRun keeps references into it. One strike's stages and
  // rule_series must therefore never interleave on the same thread.
  thread_local Scratch s;
  return s;
}

// The decay rules of a key.
struct Rules {
  // Rates are in 1/s. R is the prompt-to-slow ratio, w blends the two ways R is applied, A is the
  // aftersound gain, and D and delta are the damper's strength and rate.
  double s, sigma0, L0, h, tilt, q, t2, bump, R, w, A, D, delta;
  double ceiling;  // the key's ceiling c(k); 0 = none
  // The high-frequency loss at f with ceiling c (none when c ≤ 0).
  double loss(double f, double c) const {
    // Loss grows as L0·f². With a ceiling c it is divided by 1 + (f/c)², so at f = c it is halved
    // and far above c it levels off near L0·c².
    double l = L0 * f * f;
    if (c > 0.0) l /= 1.0 + (f / c) * (f / c);
    return l;
  }
};

Rules rules_of(const Model& m, const params::Params& P, std::size_t k, int key,
               const NoteTables& tb) {
  Rules r{};
  const double kk = double(k);
  double rho = 1.0;
  // With tone match on and a ring table, sustain is lengthened by (20/9)^ring_model. ring_model 1
  // gives ×2.22.
  if (knob(P, Knob::tone_match) >= 0.5 && tb.ring)
    rho = std::pow(20.0 / 9.0, std::clamp(knob(P, Knob::ring_model), 0.0, 1.0));
  // Sustain is floored at 0.01, which keeps the divisions by r.s finite.
  r.s = std::max(knob(P, Knob::sustain), 0.01) * rho;
  // Base time for 60 dB of decay in seconds, interpolated geometrically over key index. For
  // example, k = 48 gives 20 s and k = 12 gives √(27·40) ≈ 32.9 s.
  const double T = kk >= 88 ? 4.0 : geo(kk, {{0, 27}, {24, 40}, {48, 20}, {66, 11}, {87, 4}});
  // A size below 1 shortens the bass. At k = 0 with size 0 the factor is 1 − 0.45 = 0.55. The
  // effect fades out by k = 60.
  r.sigma0 = LN1000 / (T * (1.0 - 0.45 * (1.0 - knob(P, Knob::size)) *
                                      std::clamp(1.0 - kk / 60.0, 0.0, 1.0)) *
                       r.s);
  // Register weight of the high-frequency loss, rising from 0.3 at the bottom to 1 from k = 72
  // upward.
  const double g = kk >= 88 ? 1.0 : lin(kk, {{0, 0.3}, {45, 0.5}, {72, 1}, {87, 1}});
  // hf_register 0 leaves the factor at 1, and 1 applies g fully. More sustain or hf_sustain lowers
  // the loss.
  r.L0 = 4.5e-7 * (1.0 + knob(P, Knob::hf_register) * (g - 1.0)) / r.s /
         knob(P, Knob::hf_sustain);
  r.h = knob(P, Knob::hf_ceiling);
  // Tilt doubles per 12/hf_tilt keys above key 64. For example, key 76 with hf_tilt 1 gives
  // 2·hf_sustain.
  r.tilt = knob(P, Knob::hf_sustain) * std::pow(2.0, (double(key) - 64.0) * knob(P, Knob::hf_tilt) / 12.0);
  if (r.h > 0.0) {
    const double lo = std::min(r.h, 1500.0);
    // The ceiling is h up to k = 51 and min(h, 1500) from k = 63, with a straight line between.
    // For example, h = 3000 at k = 57 gives 2250.
    r.ceiling = k <= 51 ? r.h : k >= 63 ? lo : r.h + (lo - r.h) * (kk - 51.0) / 12.0;
  }
  const double a = kk >= 88 ? 0.53
                            : lin(kk, {{0, 0.16}, {10, 0.16}, {30, 0.43}, {50, 1}, {72, 0.53}, {87, 0.53}});
  const double b = kk >= 88 ? 0.45
                            : lin(kk, {{0, 1}, {10, 1}, {30, 0.9}, {50, 0.55}, {72, 0.45}, {87, 0.45}});
  // Blends the two register curves by the model-wide decay_register value rather than a per-key
  // knob.
  r.q = a + m.value(Knob::decay_register) * (b - a);
  if (r.h > 0.0) {
    // bump rises over k 24..33 and falls as t2 rises over k 51..63. Without a ceiling both stay 0
    // from the zero-initialised Rules.
    const double t1 = std::clamp((kk - 24.0) / 9.0, 0.0, 1.0);
    r.t2 = std::clamp((kk - 51.0) / 12.0, 0.0, 1.0);
    r.bump = t1 * (1.0 - r.t2);
  }
  // The prompt ratio's excess over 1 is scaled by q and raised further in the bump and
  // upper-register bands.
  r.R = 1.0 + (knob(P, Knob::prompt_ratio) - 1.0) * r.q * (1.0 + 0.6 * r.t2) * (1.0 + 0.8 * r.bump);
  // w is 0 below k = 24 and reaches 0.5 at the top. It sets how much of R acts on σ0 alone rather
  // than on σ0 plus the loss.
  r.w = 0.5 * (r.t2 + r.bump);
  // The top of the aftersound curve depends on whether a ceiling is set: −13 dB with one, +3.1 dB
  // without.
  const double end = r.h > 0.0 ? -13.0 : 3.1;
  const double d = kk >= 88 ? end
                            : lin(kk, {{0, 12.4}, {10, 12.4}, {30, -2.3}, {50, 0}, {72, end}, {87, end}});
  r.A = db_to_gain(knob(P, Knob::aftersound) + d);
  r.D = damper_strength(P, k);
  // Damper rate that gives 60 dB of fall in 0.9/D s. The 1e-9 floor keeps it positive when D is 0.
  r.delta = LN1000 * std::max(r.D, 1e-9) / 0.9;
  return r;
}

// The felt's contact scale of key index k: a function of the key alone, so each key's value is
// computed once in the process (2000 powers) and kept. A value is written whole by whoever
// computes it first; racing threads compute and store the same bits.
double felt_contact_of(std::size_t k) {
  const double kk = double(k);
  // Felt exponent, from 2.3 at key index 0 to 3.0 at 87.
  const double p = 2.3 + 0.7 * kk / 87.0;
  double I = 0.0;
  // Midpoint rule with 2000 samples on (0, 1).
  for (int i = 0; i < 2000; ++i) {
    const double x = (double(i) + 0.5) / 2000.0;
    // The 1e-15 floor keeps the square root from reaching zero where x is near 0 and the bracket
    // vanishes.
    I += 2.0 * x / std::sqrt(std::max(1.0 - std::pow(1.0 - x * x, p + 1.0), 1e-15));
  }
  return std::pow(6.0 * std::pow(0.175, kk / 87.0) / I, p + 1.0);
}

double felt_contact(std::size_t k) {
  // Relaxed atomics suffice here because every thread computes the same bits for a key. A 0 means
  // not computed yet.
  static std::array<std::atomic<double>, 88> kept{};  // 0: not computed yet
  // Indices past the 88 cached keys are computed on every call.
  if (k >= kept.size()) return felt_contact_of(k);
  double e = kept[k].load(std::memory_order_relaxed);
  // Written as !(e > 0) so that a value that was never stored, or came out non-positive or NaN, is
  // computed again.
  if (!(e > 0.0)) {
    e = felt_contact_of(k);
    kept[k].store(e, std::memory_order_relaxed);
  }
  return e;
}

// The felt-hammer simulation: the (amplitude, phase) list and the energy account.
HammerRun simulate(const Model& m, std::size_t k, double vn, bool una, unsigned N,
                   const Rules& rl) {
  HammerRun run;
  const params::Params& P = m.key_set(k);
  const double f0 = m.fundamental(k);
  const double B = m.inharmonicity_of(k);
  const double fcap = std::min(0.45 * m.rate, 20000.0);
  const double kk = double(k);
  std::vector<double> fn;
  // Stiff-string partials: n·f0·√(1 + B·n²). For example, f0 = 100, B = 1e-4 and n = 10 give
  // 1004.99 Hz. The loop stops at the first one above fcap.
  for (unsigned n = 1; n <= N; ++n) {
    const double f = double(n) * f0 * std::sqrt(1.0 + B * double(n) * double(n));
    if (f > fcap) break;
    fn.push_back(f);
  }
  const std::size_t M = fn.size();
  // An empty run is returned when N is 0 or the fundamental is already above fcap; its energies
  // stay at their defaults.
  if (M == 0) return run;
  const double sigma0 = rl.sigma0, L0 = rl.L0, h = rl.h, R = rl.R, w = rl.w;
  const double p = 2.3 + 0.7 * kk / 87.0;
  // Hammer speed 0.4·12^vn, from 0.4 at vn = 0 to 4.8 at vn = 1.
  double vh = 0.4 * std::pow(12.0, vn);
  const double mh = 0.011 - 0.0055 * kk / 87.0;
  // Speaking length, capped at 1.95.
  const double len = std::min(0.05 * std::pow(2.0, 0.92 * (87.0 - kk) / 12.0), 1.95);
  const double uc = knob(P, Knob::una_corda);
  // Strings under the hammer: 1 for k < 8, 2 for k < 28, 3 above. The soft pedal removes one above
  // k = 8 but never goes below one.
  unsigned c = k < 8 ? 1 : k < 28 ? 2 : 3;
  if (k >= 8 && uc > 0.0 && una) c = std::max(1u, c - 1);
  double Kf = std::pow(10.0, 2.0 * (knob(P, Knob::hardness) - 0.5));
  if (una) Kf *= 1.0 - 0.6 * uc;
  const double e = felt_contact(k);
  // Contact stiffness from the hammer mass and felt exponent, divided by the cached contact scale
  // and scaled by hardness. Hardness 0.5 gives Kf = 1, and the soft pedal softens it by up to 60
  // %.
  const double K = 6.75 * mh * (p + 1.0) / e * Kf;
  const double pf = p + knob(P, Knob::velocity_brightness) - 0.6;
  const double width = (0.022 - 0.012 * kk / 87.0) / len;
  const double sp = knob(P, Knob::strike_position);
  // Modal mass, from half the vibrating string's mass per unit length over (2·len·f0)².
  const double mass = 0.5 * len * double(c) * 800.0 / ((2.0 * len * f0) * (2.0 * len * f0));
  // Time step of a quarter sample, so the contact is resolved at four times the output rate.
  const double dt = 1.0 / (4.0 * m.rate);
  std::vector<hammer::strike::StrikeMode> modes(M);
  std::vector<double> wt(M), x(M, 0.0), u(M, 0.0), sig(M);
  for (std::size_t i = 0; i < M; ++i) {
    const double n = double(i + 1);
    double lam = L0 * fn[i] * fn[i];
    if (h > 0.0) lam /= 1.0 + (fn[i] / h) * (fn[i] / h);
    // w = 0 applies R to σ0 plus loss; w = 1 applies R to σ0 only and adds the loss unscaled.
    sig[i] = (1.0 - w) * (sigma0 + lam) * R + w * (sigma0 * R + lam);
    const double arg = n * PI * width / 2.0;
    // The sinc of the hammer width. The guard gives 1 at arg ≈ 0 instead of 0/0.
    const double sinc = std::fabs(arg) < 1e-9 ? 1.0 : std::sin(arg) / arg;
    // The weight includes sin(nπ·sp), so strike position sp = 0.5 zeroes every even mode's
    // coupling.
    wt[i] = sinc * std::sin(n * PI * sp);
    const double wn = TAU * fn[i];
    // Damped angular frequency. The floor keeps the root real when σ exceeds ω.
    const double wd = std::sqrt(std::max(wn * wn - sig[i] * sig[i], 1e-9));
    modes[i] = hammer::strike::StrikeMode::of(wd, sig[i], dt);
  }
  // ½·m·v² at first touch; end_energy below makes up the other side of the energy account.
  run.start_energy = 0.5 * mh * vh * vh;
  hammer::strike::ModeLanes lanes;
  lanes.assign(modes, wt, mass);
  double xh = 0.0, t = 0.0, contact_start = 0.0, F = 0.0, d = 0.0;
  bool in_contact = false, any = false;
  double y = lanes.at_hammer();
  // The contact loop is capped at 30 ms of simulated time.
  while (t < 0.03) {
    d = xh - y;
    // A power law in compression d, with zero force whenever the felt is clear of the string.
    F = d > 0.0 ? K * std::pow(d, pf) : 0.0;
    if (F > 0.0) {
      if (!in_contact) contact_start = t;
      in_contact = any = true;
    } else if (any) {
      in_contact = false;
      // Stops only after a contact of more than 2 ms has ended with the hammer moving back.
      // Shorter touches or a still-advancing hammer continue, so rebounds are simulated.
      if (t - contact_start > 0.002 && vh < 0.0) break;
    }
    // The modes are advanced under this step's force before the hammer's speed and then its
    // position, so the next compression sees both updated.
    y = hammer::strike::modes_advance(lanes, F);
    vh -= F / mh * dt;
    t += dt;
    xh += dt * vh;
  }
  // Takes the lanes' final displacements and velocities by swap rather than copy.
  x.swap(lanes.x);
  u.swap(lanes.u);
  double Em = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    const double w2 = modes[i].omega * modes[i].omega + sig[i] * sig[i];
    // Kinetic plus potential energy of each damped mode, using ω² + σ² as the stiffness term.
    Em += 0.5 * mass * (u[i] * u[i] + w2 * x[i] * x[i]);
  }
  double felt = 0.0;
  {
    double y = 0.0;
    for (std::size_t i = 0; i < M; ++i) y += x[i] * wt[i];
    const double dd = xh - y;
    // Energy still stored in the felt if it is in contact at the end: ∫K·d^pf = K·d^(pf+1)/(pf+1).
    if (dd > 0.0) felt = K * std::pow(dd, pf + 1.0) / (pf + 1.0);
  }
  run.end_energy = Em + 0.5 * mh * vh * vh + felt;
  // Spectral tilt exponent over key index, raised by up to 0.6 in the treble when a ceiling is
  // set.
  const double sk = (kk >= 88 ? -3.8
                              : lin(kk, {{0, 0.8}, {30, 0.383}, {36, 0.21}, {50, 0}, {60, -0.676}, {87, -3.8}})) +
                    (h > 0.0 ? 0.6 * std::clamp((kk - 50.0) / 37.0, 0.0, 1.0) : 0.0);
  const HammerShape H = m.hammer(k, vn, una);
  run.modes.resize(M);
  double sg = 0.0, se = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    const double n = double(i + 1);
    const double wd = modes[i].omega, sg_i = sig[i];
    const double yy = -(x[i] * sg_i + u[i]) / wd;
    // Amplitude at the stop time, grown back to t = 0 by e^(σt), times n.
    const double alpha = std::exp(sg_i * t) * std::sqrt(x[i] * x[i] + yy * yy) * n;
    // Phase carried back to t = 0, plus π/2, plus π for odd partials.
    double th = std::atan2(yy, x[i]) - wd * t + PI / 2.0 + ((i + 1) % 2 == 1 ? PI : 0.0);
    // Wraps the phase into [0, 2π).
    th = std::fmod(th, TAU);
    if (th < 0.0) th += TAU;
    // A high-pass weight of 1/(1 + (70/f)²), which halves a 70 Hz partial.
    const double r = 70.0 / fn[i];
    const double gn = alpha / (1.0 + r * r) * std::pow(fn[i] / f0, sk);
    run.modes[i] = {gn, th};
    sg += gn * gn;
    const double ex = m.excitation(i + 1, fn[i], H);
    se += ex * ex;
  }
  // Rescales so the run's summed squares equal those of the model's excitation series for the same
  // hammer. With no energy the scale is 0.
  const double scale = sg > 0.0 ? std::sqrt(se / sg) : 0.0;
  for (auto& pr : run.modes) pr.first *= scale;
  return run;
}

}  // namespace

namespace {

constexpr std::uint64_t GOLD = 0x9e3779b97f4a7c15ULL;
constexpr std::uint64_t PHASE_MIX = 0x9e3779b923ed0207ULL;

// Newton's refinement of the three strings' start angles (radians) at cross weight e.
std::pair<double, double> three_angles(double e) {
  // Each row is a cross weight followed by the two start angles in degrees.
  static constexpr std::array<std::array<double, 3>, 7> rows{{{0.05, -160, 9},
                                                              {0.1, -151.4, 13.1},
                                                              {0.25, -137.3, 16.5},
                                                              {0.36, -131.1, 16.2},
                                                              {0.5, -125.9, 14.2},
                                                              {0.7, -121.8, 9.3},
                                                              {1.0, -120, 0}}};
  const double b = std::clamp(e, 0.05, 1.0);
  std::size_t r = 0;
  // Picks the last row whose weight is at or below b.
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i][0] <= b) r = i;
  double a1 = rows[r][1], a2 = rows[r][2];
  if (r + 1 < rows.size()) {
    // Linear interpolation to the next row. For example, e = 0.3 gives t ≈ 0.455, a1 ≈ −134.5° and
    // a2 ≈ 16.4°.
    const double t = (b - rows[r][0]) / (rows[r + 1][0] - rows[r][0]);
    a1 += t * (rows[r + 1][1] - a1);
    a2 += t * (rows[r + 1][2] - a2);
  }
  a1 *= PI / 180.0;
  a2 *= PI / 180.0;
  // Up to six Newton steps drive f1 and f2 to zero from the table's start. A near-singular
  // Jacobian stops the refinement early and keeps the current angles.
  for (int it = 0; it < 6; ++it) {
    const double f1 = std::cos(a1) + std::cos(a2) + e * std::cos(a2 - a1);
    const double f2 = std::sin(a1) + 2.0 * std::sin(a2) + e * std::sin(a2 - a1);
    const double j11 = -std::sin(a1) + e * std::sin(a2 - a1);
    const double j12 = -std::sin(a2) - e * std::sin(a2 - a1);
    const double j21 = std::cos(a1) - e * std::cos(a2 - a1);
    const double j22 = 2.0 * std::cos(a2) + e * std::cos(a2 - a1);
    const double det = j11 * j22 - j12 * j21;
    if (std::fabs(det) < 1e-9) break;
    a1 -= (f1 * j22 - f2 * j12) / det;
    a2 -= (j11 * f2 - j21 * f1) / det;
  }
  return {a1, a2};
}

// One table's lookups of a strike's partials (look-up rule of the measured partials), with what
// depends on the key alone found once: the key's entry (every key) or the nearest measured key.
struct Look {
  const Voicing* t = nullptr;
  const voicing::NoteData* entry = nullptr;
  bool every = false, nearest = false;
  std::uint8_t key = 0, best = 0;
  double g = 1.0;

  Look(const Voicing* table, bool every_key, bool near, std::uint8_t k)
      : t(table), every(every_key), nearest(near), key(k) {
    // Without a table every lookup returns none.
    if (!t) return;
    if (every) {
      for (const auto& [kk, e] : t->notes)
        if (kk == key) {
          entry = &e;
          break;
        }
    } else if (nearest) {
      // Reads notes.front(), so the nearest mode needs a non-empty table. The strict < keeps the
      // earlier key on a tie.
      best = t->notes.front().first;
      for (const auto& e : t->notes)
        if (std::abs(int(e.first) - int(key)) < std::abs(int(best) - int(key))) best = e.first;
      // Frequency ratio from the measured key to this key. For example, key 64 with nearest 60
      // gives 2^(4/12) ≈ 1.26.
      g = std::pow(2.0, (double(key) - double(best)) / 12.0);
    }
  }

  // Partial n at velocity v and frequency f.
  std::optional<Measured> operator()(double v, std::size_t n, double f) const {
    if (!t) return std::nullopt;
    if (every) {
      // A key missing from the every-key table has no measured partials at all.
      if (!entry) return std::nullopt;
      const auto a = Voicing::amp(entry->amp_db, t->velocities, v, n);
      const auto d = Voicing::decay_at(*entry, t->velocities, v, f);
      // The measured value needs both an amplitude and a decay; either missing gives none.
      if (!a || !d) return std::nullopt;
      return Measured{*a, d->sigma_after, d->prompt_ratio, d->after_db};
    }
    if (nearest) {
      // Looks up the measured key at the frequency scaled back by g, then speeds its decay by the
      // same ratio.
      auto r = t->partial(best, v, n, f / g);
      if (r) r->sigma_after *= g;
      return r;
    }
    // Otherwise the table's own lookup for this key is used.
    return t->partial(key, v, n, f);
  }
};

bool holds(const Voicing* t, std::uint8_t key) {
  if (!t) return false;
  for (const auto& e : t->notes)
    if (e.first == key) return true;
  return false;
}

// Base result blended with its evened variant by e.
template <typename Query>
std::optional<Measured> with_even(const std::optional<Measured>& b, const Look& ev, double e,
                                  const Query& q) {
  // No evened table, or an evening weight at or below 0, leaves the base as it is.
  if (!ev.t || e <= 0.0) return b;
  const auto x = q(ev);
  // At full evening the evened value replaces the base, even when it is missing.
  if (e >= 1.0) return x;
  // Either value missing keeps the base.
  if (!b || !x) return b;
  // The result starts from the base, so amp_db is the base's own.
  Measured r = *b;
  // Rates blend geometrically and the aftersound level linearly. For example, e = 0.5 with
  // sigma_after 1 and 4 gives 2.
  r.sigma_after = b->sigma_after * std::pow(x->sigma_after / b->sigma_after, e);
  r.prompt_ratio = b->prompt_ratio * std::pow(x->prompt_ratio / b->prompt_ratio, e);
  r.after_db = b->after_db + e * (x->after_db - b->after_db);
  return r;
}

// The four fields of a measured partial as purity smooths them: levels as they are, rates in
// the logarithm.
double field_of(const Measured& x, int f) {
  // Rates enter as logarithms, so purity's averages of them are geometric.
  switch (f) {
    case 0: return x.amp_db;
    case 1: return x.after_db;
    case 2: return lnmax(x.sigma_after);
    default: return lnmax(x.prompt_ratio);
  }
}
void set_field(Measured& x, int f, double v) {
  switch (f) {
    case 0: x.amp_db = v; break;
    case 1: x.after_db = v; break;
    case 2: x.sigma_after = std::exp(v); break;
    default: x.prompt_ratio = std::exp(v); break;
  }
}

// Five-tap smoothing weights centred on the partial itself.
constexpr std::array<double, 5> SMOOTH{1, 2, 3, 2, 1};

// Purity: each measured partial's values drawn toward its neighbours' by pur.
void purify(std::vector<std::optional<Measured>>& meas, const std::vector<double>& fn, double f0,
            double pur, bool slope_form, Scratch& S) {
  const std::size_t n = meas.size();
  // Neighbour averages read these pre-smoothing values, so the order in which partials are updated
  // does not matter.
  S.meas2 = meas;  // the values before smoothing (capacity kept per thread)
  const auto& orig = S.meas2;
  // The four fields of each partial before smoothing, each worked out once.
  auto& fv = S.fields;
  fv.assign(n, {0.0, 0.0, 0.0, 0.0});
  for (std::size_t i = 0; i < n; ++i)
    if (orig[i])
      for (int f = 0; f < 4; ++f) fv[i][std::size_t(f)] = field_of(*orig[i], f);
  if (!slope_form) {
    // Weight of the taps that reach past the series start: 0 up to 12 partials, 1 from 24. For
    // example, 18 partials give 0.5.
    const double far_w = std::clamp((double(n) - 12.0) / 12.0, 0.0, 1.0);
    for (std::size_t i = 0; i < n; ++i) {
      if (!orig[i]) continue;
      for (int f = 0; f < 4; ++f) {
        double sw = 0.0, sv = 0.0;
        for (int d = -2; d <= 2; ++d) {
          const std::ptrdiff_t j = std::ptrdiff_t(i) + d;
          if (j < 0 || std::size_t(j) >= n || !orig[std::size_t(j)]) continue;
          double wgt = SMOOTH[std::size_t(d + 2)];
          // For partials 0 and 1, taps farther away than the partial's own index are scaled by
          // far_w. From partial 2 on, every tap is at full weight.
          if (std::size_t(std::abs(d)) > std::min<std::size_t>(i, 2)) wgt *= far_w;
          sw += wgt;
          sv += wgt * fv[std::size_t(j)][std::size_t(f)];
        }
        if (sw <= 0.0) continue;
        const double y = fv[i][std::size_t(f)];
        // Moves each field toward the weighted average by pur. pur = 1 takes the average, and 0
        // leaves the value.
        set_field(*meas[i], f, y + pur * (sv / sw - y));
      }
    }
    return;
  }
  // Loudest measured level; only partials within 40 dB of it enter the fit.
  double loud = -1e300;
  for (const auto& x : orig)
    if (x) loud = std::max(loud, x->amp_db);
  // Each partial's octaves above the fundamental.
  auto& oct = S.octaves;
  oct.assign(n, 0.0);
  // Starts at 1, so the fundamental is never fitted or changed in this form.
  for (std::size_t i = 1; i < n; ++i)
    if (orig[i]) oct[i] = std::log2(std::max(fn[i] / f0, 1.0));
  auto& res = S.tmp;
  for (int f = 0; f < 4; ++f) {
    const std::size_t fi = std::size_t(f);
    double sx = 0.0, sy = 0.0, cnt = 0.0;
    for (std::size_t i = 1; i < n; ++i)
      if (orig[i] && orig[i]->amp_db >= loud - 40.0) {
        sx += oct[i];
        sy += fv[i][fi];
        cnt += 1.0;
      }
    if (cnt == 0.0) continue;
    const double mx = sx / cnt, my = sy / cnt;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 1; i < n; ++i)
      if (orig[i] && orig[i]->amp_db >= loud - 40.0) {
        const double dx = oct[i] - mx;
        sxx += dx * dx;
        sxy += dx * (fv[i][fi] - my);
      }
    // Fewer than three points, or no spread in octaves, give a flat line at the mean.
    const double slope = cnt < 3.0 || sxx <= 1e-9 ? 0.0 : sxy / sxx;
    res.assign(n, 0.0);
    // Residuals from the fitted line over octaves.
    for (std::size_t i = 1; i < n; ++i)
      if (orig[i]) res[i] = fv[i][fi] - (my + slope * (oct[i] - mx));
    for (std::size_t i = 1; i < n; ++i) {
      if (!orig[i]) continue;
      double sw = 0.0, sv = 0.0;
      for (int d = -2; d <= 2; ++d) {
        const std::ptrdiff_t j = std::ptrdiff_t(i) + d;
        if (j < 0 || std::size_t(j) >= n || !orig[std::size_t(j)]) continue;
        sw += SMOOTH[std::size_t(d + 2)];
        sv += SMOOTH[std::size_t(d + 2)] * res[std::size_t(j)];
      }
      // Only the residual is smoothed: the value moves by pur times (smoothed residual − own
      // residual), so the fitted trend across octaves is kept.
      set_field(*meas[i], f, fv[i][fi] + pur * (sv / sw - res[i]));
    }
  }
}

// What a strike's rule partial series starts from: its string, frequencies and hammer.
struct SeriesSetup {
  std::size_t k;       // key index
  std::uint8_t vc;     // curved velocity
  double vn;           // vc / 127
  bool una;            // soft pedal
  bool plucked;        // a plucked string
  std::uint8_t fret;   // the plucked string's fret
  double f0, B, fcap;  // fundamental, inharmonicity, partial ceiling
  HammerShape H;       // the hammer at the strike
  double eta;          // hammer model amount (0 when plucked)
};

// The set-up of key 21..108 at curved velocity vc.
SeriesSetup setup_of(const Model& m, std::uint8_t key, std::uint8_t vc, bool una,
                     const PluckChoice& pluck_choice) {
  SeriesSetup su{};
  // Key 21 is index 0; callers clamp the key to 21..108 first.
  su.k = std::size_t(key) - 21;
  su.vc = vc;
  su.una = una;
  su.plucked = m.pluck.has_value();
  std::size_t string = 0;
  if (su.plucked) {
    // Uses the caller's (string, fret) when given, otherwise the pluck model's choice for the key.
    const auto sf = pluck_choice ? *pluck_choice : m.pluck->choose(key, {});
    string = sf.first;
    su.fret = sf.second;
  }
  su.vn = double(vc) / 127.0;
  const params::Params& P = m.key_set(su.k);
  su.f0 = m.fundamental(su.k);
  if (su.plucked) {
    // Stiffness of the chosen string, 1e-4 when the string index is past the list. Stopping at a
    // fret scales it by g². For example, fret 12 gives ×4.
    const double st = string < m.pluck->stiffness.size() ? m.pluck->stiffness[string] : 1e-4;
    const double g = std::pow(2.0, double(su.fret) / 12.0);
    su.B = st * g * g;
  } else {
    su.B = m.inharmonicity_of(su.k);
  }
  su.H = m.hammer(su.k, su.vn, una);
  // Partial ceiling: 0.45 of the sample rate, never above 20 kHz. 44.1 kHz gives 19845 Hz and 48
  // kHz gives 20000 Hz.
  su.fcap = std::min(0.45 * m.rate, 20000.0);
  // A plucked string never uses the hammer run.
  su.eta = su.plucked ? 0.0 : knob(P, Knob::hammer_model);
  return su;
}

// The rule partial series of one string with up to N partials: S.fn, S.an and S.ph, with each
// partial's rule excitation in S.exc and its shared factors in S.bases.
void rule_partials(const Model& m, const SeriesSetup& su, unsigned N, const Rules& rl, Scratch& S) {
  const std::size_t k = su.k;
  const std::uint8_t vc = su.vc;
  const double vn = su.vn, f0 = su.f0, B = su.B, fcap = su.fcap, eta = su.eta;
  const bool una = su.una, plucked = su.plucked;
  const std::uint8_t fret = su.fret;
  const HammerShape& H = su.H;
  auto& fn = S.fn;
  auto& an = S.an;
  auto& ph = S.ph;
  fn.clear();
  for (unsigned n = 1; n <= N; ++n) {
    const double f = double(n) * f0 * std::sqrt(1.0 + B * double(n) * double(n));
    if (f > fcap) break;
    fn.push_back(f);
  }
  const std::size_t NR = fn.size();
  an.assign(NR, 0.0);
  ph.assign(NR, 0.0);
  StrikeResult sim;
  // The hammer run is kept per (key, curved velocity, soft pedal, mode count). A missing entry is
  // simulated, handed to keep_strike and used.
  if (eta > 0.0) {
    const StrikeKey sk{k, vc, una, N};
    sim = m.cached_strike(sk);
    if (!sim) {
      auto fresh = std::make_shared<std::vector<std::pair<double, double>>>();
      // With N = 0 the kept list is empty, which leaves every partial at its rule excitation.
      if (N > 0) *fresh = simulate(m, k, vn, una, N, rl).modes;
      m.keep_strike(sk, fresh);
      sim = std::move(fresh);
    }
  }
  double exc_energy = 0.0;
  auto& exc = S.exc;
  exc.resize(NR);
  auto& bases = S.bases;
  bases.resize(NR);
  for (std::size_t i = 0; i < NR; ++i) {
    // Factors shared by all hammer shapes of partial n are found once; exc and bases are reused
    // later by the energy and transient stages.
    bases[i] = m.excitation_base(i + 1, fn[i], H.key);
    double ex = 0.0;
    Model::excitations_from(bases[i], fn[i], std::span(&H, 1), std::span(&ex, 1));
    exc[i] = ex;
    exc_energy += ex * ex;
    // Plucked strings take the pluck model's amplitude through the same 70 Hz high-pass weight
    // that simulate uses.
    if (plucked) {
      const double r = 70.0 / fn[i];
      an[i] = m.pluck->amplitude(i + 1, fn[i], fret) / (1.0 + r * r);
    } else {
      an[i] = ex;
      if (sim && i < sim->size()) {
        // Geometric blend of excitation and simulated amplitude by eta. eta = 1 gives the
        // simulated one; the phase is scaled by eta as well.
        an[i] = blend_floor(ex, (*sim)[i].first, eta, 1e-30);
        ph[i] = eta * (*sim)[i].second;
      }
    }
  }
  // The plucked series is rescaled so its summed squares equal those of the rule excitation.
  if (plucked) {
    double sa = 0.0;
    for (double a : an) sa += a * a;
    if (sa > 0.0) {
      const double g = std::sqrt(exc_energy / sa);
      for (double& a : an) a *= g;
    }
  }
}

}  // namespace

const NoteTables& NoteTables::stored() {
  // Built once, on first call, by a function-local static; the language makes that first
  // initialisation thread-safe.
  static const NoteTables t = [] {
    NoteTables n;
    n.c5 = Voicing::c5();
    n.c5_top = Voicing::c5_top();
    n.every_key = Voicing::every_key();
    n.c5_clean = Voicing::c5_clean();
    n.c5_top_clean = Voicing::c5_top_clean();
    n.c5_evened = Voicing::c5_evened();
    n.c5_top_evened = Voicing::c5_top_evened();
    n.c5_clean_evened = Voicing::c5_clean_evened();
    n.c5_top_clean_evened = Voicing::c5_top_clean_evened();
    n.electric = Voicing::guitar("electric");
    n.steel = Voicing::guitar("steel");
    n.nylon = Voicing::guitar("nylon");
    n.tone_c5 = tonematch::ToneMatch::c5();
    n.tone_even = tonematch::ToneMatch::even();
    n.strike = regulate::Regulation::strike();
    n.strike_evened = regulate::Regulation::strike_evened();
    n.built_in = regulate::Regulation::built_in();
    n.top_level = regulate::Regulation::top_level();
    n.ping = ping::Ping::c5();
    n.ring = ring::RingTable::grands();
    n.ring_tone = ring::RingTone::table();
    return n;
  }();
  return t;
}

const voicing::Voicing* NoteTables::guitar(std::string_view name) const {
  if (name == "electric") return electric;
  if (name == "steel") return steel;
  if (name == "nylon") return nylon;
  // An unknown name gives no table, and then the plucked string uses no guitar voicing.
  return nullptr;
}

std::uint8_t curved_velocity(double vc, std::uint8_t velocity) {
  // A curve of 0 passes the velocity through unchanged.
  if (vc == 0.0) return velocity;
  // 127·(v/127)^(2^−vc). For example, vc = 1 and v = 64 give 127·√0.504 ≈ 90.2, so 90.
  const double v = std::round(127.0 * std::pow(double(velocity) / 127.0, std::pow(2.0, -vc)));
  // Anything below 1, including velocity 0, becomes 1. A NaN result falls back to the input
  // clamped to 1..127.
  if (!(v >= 1.0)) return std::isnan(v) ? std::uint8_t(std::clamp<int>(velocity, 1, 127)) : 1;
  return std::uint8_t(std::min(v, 127.0));
}

HammerRun run_hammer(const Model& m, std::size_t k, std::uint8_t v_curved, bool una_corda,
                     unsigned modes) {
  // Indices past the last key use the last key.
  const std::size_t kk = std::min<std::size_t>(k, KEYS - 1);
  const Rules rl = rules_of(m, m.key_set(kk), kk, int(kk) + 21, NoteTables::stored());
  return simulate(m, kk, double(v_curved) / 127.0, una_corda, modes, rl);
}

std::vector<std::pair<double, double>> rule_series(const Model& m, std::uint8_t key,
                                                   std::uint8_t v_curved, bool una_corda,
                                                   const QualitySettings& quality) {
  // Keys outside 21..108 use the nearest end key.
  const std::uint8_t kc = std::uint8_t(std::clamp<int>(key, 21, 108));
  const SeriesSetup su = setup_of(m, kc, v_curved, una_corda, std::nullopt);
  const Rules rl = rules_of(m, m.key_set(su.k), su.k, int(kc), NoteTables::stored());
  Scratch& S = scratch();
  rule_partials(m, su, quality.modes, rl, S);
  std::vector<std::pair<double, double>> out;
  out.reserve(S.fn.size());
  // Pairs of (frequency, amplitude) read from the thread's scratch before the next user can
  // overwrite them.
  for (std::size_t i = 0; i < S.fn.size(); ++i) out.emplace_back(S.fn[i], S.an[i]);
  return out;
}

NoteSpec Model::note_touched(std::uint8_t key, std::uint8_t velocity, bool una_corda,
                             const QualitySettings& quality, std::uint64_t seed,
                             const PluckChoice& pluck_choice, std::uint64_t harmonic,
                             pool::SpareLists<float>* lists, bool attack_later) const {
  // Passes with_attack as true, so this recipe also gets the attack lists and, when attack_later,
  // a stream that fills them.
  return note_with(*this, NoteTables::stored(), key, velocity, una_corda, quality, seed,
                   pluck_choice, harmonic, nullptr, true, lists, attack_later);
}

NoteSpec Model::note_partials(std::uint8_t key, std::uint8_t velocity, bool una_corda,
                              const QualitySettings& quality, std::uint64_t seed,
                              const PluckChoice& pluck_choice, std::uint64_t harmonic) const {
  // The same recipe without the attack residual.
  return note_with(*this, NoteTables::stored(), key, velocity, una_corda, quality, seed,
                   pluck_choice, harmonic, nullptr, false);
}

namespace {

// One strike's working state: its inputs, the set-up values and what each stage leaves for the
// next. `note_with` runs the stages in order; each is written as it reads in the recipe.
struct NoteRun {
  // Every working list is a reference into the thread's scratch, so the stages pass results by
  // writing shared lists in order.
  NoteRun(const Model& m_in, const NoteTables& tb_in, std::uint8_t key_in,
          const QualitySettings& quality_in, std::uint64_t seed_in, std::uint64_t harmonic,
          bool una_in)
      : m(m_in),
        tb(tb_in),
        quality(quality_in),
        S(scratch()),
        seed(seed_in),
        harm(harmonic == 0 ? 1 : harmonic),
        key(std::uint8_t(std::clamp<int>(key_in, 21, 108))),
        k(std::size_t(key) - 21),
        kk(double(k)),
        ikey(int(key)),
        una(una_in),
        P(m.key_set(k)),
        fn(S.fn),
        an(S.an),
        ph(S.ph),
        exc(S.exc),
        bases(S.bases),
        meas(S.meas),
        recs(S.recs),
        strand(S.strand),
        tsr(S.ts),
        ref_a(S.ref_a),
        ref_r(S.ref_r),
        kept(S.kept) {}

  void set_up(std::uint8_t velocity, const PluckChoice& pluck_choice);
  void level_and_shaping();
  void rule_series();
  void look_up_measured();
  void shape_measured();
  void ring_and_build();
  void measured_floors();
  void purity_and_curves();
  void measured_levels();
  void tone_level_only();
  void string_setup();
  // What the partials of one string share: its number, the first string's cents, the seed of
  // its draws, the side its beats fall, its weight and angle, and its tuning ratio.
  struct StringSet {
    unsigned st;
    double c0;
    std::uint64_t sbase;
    double sign, ws, angle, ratio_s;
  };
  void one_string(unsigned st);
  void string_partial(const StringSet& ss, std::size_t i);
  // The uniform draw of partial n from a string's seed.
  static double string_draw(std::uint64_t sbase, std::size_t n) {
    // The draw depends only on the string's seed and n, not on how many draws came before, so
    // every string keeps its per-partial values whatever else is drawn.
    std::uint64_t state = sbase + std::uint64_t(n - 1) * 0x3c6ef372fe94f82aULL;
    return uniform(state);
  }
  void keep_loudness();
  void phantoms();
  void transient();
  void ping();
  void strand_motion();
  void drop_small(std::size_t* string_records);
  NoteSpec recipe(bool with_attack, pool::SpareLists<float>* lists, bool attack_later);

  // Damper rate grows with frequency, doubling at 6000 Hz. It is 0 when the key has no damper.
  double damp_of(double f) const { return rl.D > 0.0 ? (1.0 + f / 6000.0) * rl.delta : 0.0; }
  // e^(−2·decay) of record i: the energy sums below all take it; records only grow and keep
  // their decays, so each is worked out once.
  double e2_of(std::size_t i) {
    // Grows lazily in record order. keep_loudness clears the cache, and later stages rely on
    // decays not changing after that.
    auto& e2 = S.e2;
    while (e2.size() <= i) e2.push_back(std::exp(-2.0 * recs[e2.size()].decay));
    return e2[i];
  }
  void push(const Partial& p) {
    // Extra records get no strand and a strand factor of 1. ref_a and ref_r are not extended, so
    // they cover only string records.
    recs.push_back(p);
    strand.push_back(NO_STRAND);
    tsr.push_back(1.0);
  }
  // 2^((yo + c0)/1200) for the last offset asked (most partials share one).
  double shift_of(double x) {
    // Compares bit patterns, so the NaN start value never matches and the first call always
    // computes.
    if (std::bit_cast<std::uint64_t>(x) != std::bit_cast<std::uint64_t>(last_shift)) {
      last_shift = x;
      last_step = std::pow(2.0, x / 1200.0);
    }
    return last_step;
  }

  // Inputs.
  const Model& m;
  const NoteTables& tb;
  const QualitySettings& quality;
  Scratch& S;
  std::uint64_t seed;
  std::uint64_t harm;
  std::uint8_t key;
  std::size_t k;
  double kk;
  int ikey;
  bool una;
  const params::Params& P;
  // The working lists.
  std::vector<double>& fn;
  std::vector<double>& an;
  std::vector<double>& ph;
  std::vector<double>& exc;
  std::vector<ExcitationBase>& bases;
  std::vector<std::optional<Measured>>& meas;
  std::vector<Partial>& recs;
  std::vector<std::uint8_t>& strand;
  std::vector<double>& tsr;
  std::vector<double>& ref_a;
  std::vector<double>& ref_r;
  std::vector<std::array<double, 3>>& kept;
  // A. Set-up; B. Decay rules.
  std::uint8_t vc = 0;
  SeriesSetup su{};
  bool plucked = false;
  std::uint8_t fret = 0;
  double vn = 0.0, f0 = 0.0, B = 0.0, fcap = 0.0;
  HammerShape H{};
  Rules rl{};
  double s = 0.0, sigma0 = 0.0, R = 0.0, w = 0.0;
  // C. Level, strings and shaping values.
  const Voicing* pv = nullptr;
  // tm is the tone-match amount, and G is the table level gain, 1 when no table sets it.
  double tm = 0.0, G = 1.0;
  bool tone_level_used = false;
  double dyn = 0.0, dyn_gain = 0.0, ls = 0.0, lambda = 0.0;
  // M: the measured strike model is active. It gates the bell, strike step and measured string
  // weights.
  bool M = false;
  unsigned Ns = 0;
  // Sdb keeps 3.0 unless the strike tables set it.
  double beta = 0.0, beta1 = 0.0, Sdb = 3.0, Sx = 0.0, kappa = 0.0, b0 = 0.0, bt = 0.0, psi = 0.0;
  std::uint64_t phase_seed = 0, cseed = 0;
  double chi = 0.0;
  std::uint64_t strand_seed = 0, general = 0;
  bool build = false;
  // The rule partial series.
  unsigned N = 0;
  std::size_t NR = 0;
  double hw = 1.0, tau_r = 0.0;
  // Measured partials.
  bool every = false, any_meas = false, pm_half = false;
  double bk = 0.0;
  // The partials of every string.
  const std::vector<double>* cents = nullptr;
  double btp = 1.0, ang1 = 0.0, ang2 = 0.0, us = 0.0, dbeat = 0.0, sl = 0.0, zeta = 0.0,
         zeta0 = 0.0, Sx6 = 0.0, sigb = 0.0, sigb0 = 0.0, chis = 0.0, x_high = 0.0, pol = 0.0;
  bool pluck_phase = false;
  double pm = 0.0, base_prompt = 0.0, ir = 0.0, Asf = 0.0, log2m = 0.0;
  double xp = 0.5, xq = 0.5;
  bool use_q = false;
  double last_shift = std::numeric_limits<double>::quiet_NaN(), last_step = 1.0;
  std::size_t nstring = 0;
};

// A. Set-up, and B. Decay rules.
void NoteRun::set_up(std::uint8_t velocity, const PluckChoice& pluck_choice) {
  // The velocity is curved first; every later stage uses vc and vn only.
  vc = curved_velocity(m.value(Knob::velocity_curve), velocity);
  su = setup_of(m, key, vc, una, pluck_choice);
  plucked = su.plucked;
  fret = su.fret;
  vn = su.vn;
  f0 = su.f0;
  B = su.B;
  H = su.H;
  fcap = su.fcap;

  // Decay rules are found after the set-up, with this key's parameter set.
  rl = rules_of(m, P, k, ikey, tb);
  s = rl.s, sigma0 = rl.sigma0, R = rl.R, w = rl.w;
}

// C. Level, strings and shaping values.
void NoteRun::level_and_shaping() {
  // A guitar voicing table is used only for a plucked string whose model names one.
  pv = plucked && m.pluck->voicing ? tb.guitar(*m.pluck->voicing) : nullptr;
  tm = knob(P, Knob::tone_match);
  if (tm > 0.0 && !pv && tb.tone_c5) {
    // Table level in dB scaled by tone match; this marks tone_level_used, which the
    // tone-level-only path needs.
    G = db_to_gain(tm * tb.tone_c5->level_at(key, double(vc)));
    tone_level_used = true;
  }
  // Regulation and treble-fall levels apply only at tone match 0.5 or more and without a guitar
  // table.
  if (tm >= 0.5 && !pv) {
    if (knob(P, Knob::regulation_model) < 0.5)
      G *=
          db_to_gain(knob(P, Knob::regulation) * (tb.built_in ? tb.built_in->db_at(key, vc) : 0.0));
    G *= db_to_gain(knob(P, Knob::treble_fall) *
                    (tb.top_level ? tb.top_level->db_at(key, vc) : 0.0));
  }
  dyn = m.value(Knob::dynamic_range);
  // Velocity level in dB is dyn·((vc/127)^0.8 − 1): 0 dB at vc 127. For example, vc 64 with dyn 20
  // gives about −8.4 dB (×0.38).
  dyn_gain = db_to_gain(dyn * (std::pow(double(vc) / 127.0, 0.8) - 1.0));
  ls = G;
  // Overall string level: table gain, velocity level and the model's per-key gain.
  lambda = G * dyn_gain * m.key_gain[k];
  if (una) lambda *= 1.0 - 0.4 * knob(P, Knob::una_corda);
  // Without a guitar table the measured model also needs the c5 table; with one it follows tone
  // match alone.
  M = !pv && tm >= 0.5 ? tb.c5 != nullptr : tm >= 0.5;
  // Plucked strings always start with 2 strings, piano keys with 1, 2 or 3 by register; quality
  // can lower the count.
  Ns = plucked ? 2 : k < 8 ? 1 : k < 28 ? 2 : 3;
  Ns = std::min(Ns, quality.strings);
  beta = M ? knob(P, Knob::bell) : 0.0;
  beta1 = std::min(beta, 1.0);
  if (!pv && knob(P, Knob::prompt_model) < 1.5) {
    const double a = tb.strike ? tb.strike->db_at(key, vc) : 0.0;
    const double e = tb.strike_evened ? tb.strike_evened->db_at(key, vc) : 0.0;
    // Blends the strike and evened strike tables by even_keys. With prompt_model 1.5 or more, or a
    // guitar table, Sdb stays 3.
    Sdb = a + knob(P, Knob::even_keys) * (e - a);
  }
  Sx = M ? Sdb * knob(P, Knob::strike) : 0.0;
  // 2^(Sx/4). For example, Sx = 8 gives κ = 4.
  kappa = std::pow(2.0, 0.25 * Sx);
  b0 = (1.0 - beta1) * knob(P, Knob::beating);
  // Above key 72 the beating weight rises toward 1 over 24 keys, scaled by treble_motion.
  bt = b0 + std::max(0.0, 1.0 - b0) *
                std::clamp((double(ikey) - 72.0) * knob(P, Knob::treble_motion) / 24.0, 0.0, 1.0);
  // Phase scatter is cut by up to 75 % from key index 48 to 87.
  psi = (1.0 - 0.75 * std::clamp((kk - 48.0) / 39.0, 0.0, 1.0)) * knob(P, Knob::phase_scatter);
  if (knob(P, Knob::key_phases) >= 0.5) {
    // With key phases the seed comes from the key and the model's salt, so every strike of the key
    // draws the same phases; otherwise it comes from the strike's seed.
    phase_seed = ((std::uint64_t(k + 1) << 24) ^ m.key_salt) ^ PHASE_MIX;
    const auto cs = character_share(P);
    cseed = cs.first;
    chi = cs.second;
  } else {
    phase_seed = seed ^ PHASE_MIX;
  }
  // The strands' per-key layout is fixed at construction; this seeds only the character's lane.
  strand_seed = (cseed * GOLD) ^ (std::uint64_t(k + 1) << 24) ^ m.key_salt ^ PHASE_MIX;
  // The general lane is drawn by the string partials, phantoms, transient and ping in that order,
  // so the stage order fixes every draw.
  general = seed ^ GOLD;
  build = knob(P, Knob::build_model) >= 0.5;
}

// The rule partial series.
void NoteRun::rule_series() {
  N = quality.modes;
  rule_partials(m, su, N, rl, S);
  NR = fn.size();
  // Hammer-weight factor, only with the build model; the weight is floored at 0.1.
  hw = build ? std::sqrt(std::max(knob(P, Knob::hammer_weight), 0.1)) : 1.0;
  // Rise time: 4 ms at key 21, halving every 32 keys, times 1.25 − 0.5·vn. For example, key 21 at
  // vn 0 gives 5 ms.
  tau_r = std::pow(2.0, -(double(ikey) - 21.0) / 32.0) * 0.004 * (1.25 - 0.5 * vn);
}

// Measured partials: the voicing tables' values for each partial of the series.
void NoteRun::look_up_measured() {
  // Every partial starts without a measured value, so with tm = 0 none is looked up and any_meas
  // stays false.
  meas.assign(NR, std::nullopt);
  bk = knob(P, Knob::between_keys);
  {
    const double tf = knob(P, Knob::treble_fall);
    const double e = std::clamp(knob(P, Knob::even_keys), 0.0, 1.0);
    const Voicing *base = nullptr, *top = nullptr, *top_ev = nullptr, *ev = nullptr;
    // between_keys 2.5 or more uses the every-key table (or the guitar table) only when it holds
    // this key.
    if (bk >= 2.5) {
      const Voicing* ek = pv ? pv : tb.every_key;
      if (holds(ek, key)) {
        every = true;
        base = ek;
      }
    }
    bool nearest = false;
    if (!every) {
      if (pv) {
        base = pv;
      } else if (bk < 0.5) {
        // below 0.5 uses the raw c5 tables; higher values use the clean ones.
        base = tb.c5, top = tb.c5_top, top_ev = tb.c5_top_evened, ev = tb.c5_evened;
      } else {
        base = tb.c5_clean, top = tb.c5_top_clean, top_ev = tb.c5_top_clean_evened,
        ev = tb.c5_clean_evened;
      }
      // between_keys 1.5 or more reads the nearest measured key instead of the table's own lookup.
      nearest = bk >= 1.5;
    }
    if (tm > 0.0 && base) {
      const Look lbase(base, every, nearest, key), lev(ev, every, nearest, key),
          ltop(top, every, nearest, key), ltop_ev(top_ev, every, nearest, key);
      for (std::size_t i = 0; i < NR; ++i) {
        const std::size_t n = i + 1;
        auto q = [&](const Look& t) { return t(double(vc), n, fn[i]); };
        std::optional<Measured> b = with_even(q(lbase), lev, e, q);
        // Treble fall blends toward the top tables. When one side is missing and tf ≥ 0.5 the top
        // value replaces the base, even an absent one.
        if (top && tf > 0.0) {
          const std::optional<Measured> t = with_even(q(ltop), ltop_ev, e, q);
          if (b && t) {
            b->amp_db += tf * (t->amp_db - b->amp_db);
            b->after_db += tf * (t->after_db - b->after_db);
            b->sigma_after *= std::pow(t->sigma_after / b->sigma_after, tf);
            b->prompt_ratio *= std::pow(t->prompt_ratio / b->prompt_ratio, tf);
          } else if (tf >= 0.5) {
            b = t;
          }
        }
        meas[i] = b;
      }
    }
  }
  for (const auto& x : meas) any_meas = any_meas || x.has_value();
  // With prompt_model 0.5 or more, the floors below keep each partial's prompt rate as they raise
  // its slow rate.
  pm_half = knob(P, Knob::prompt_model) >= 0.5;
}

// The measured partials shaped by the knobs and floors, then their levels into the rule series.
void NoteRun::shape_measured() {
  // The order matters: floors act on the ring- and build-adjusted rates, purity on the floored
  // values, and levels on the result.
  ring_and_build();
  measured_floors();
  purity_and_curves();
  measured_levels();
}

// Ring, ring tone, the build knobs and plucked strings without their own voicing table.
void NoteRun::ring_and_build() {
  // Ring.
  const double rm = std::clamp(knob(P, Knob::ring_model), 0.0, 1.0);
  if (!pv && rm > 0.0 && tb.ring) {
    const double t = tb.ring->after_at(key, vc).value_or(0.0);
    for (std::size_t i = 0; i < NR; ++i) {
      if (!meas[i]) continue;
      Measured& x = *meas[i];
      double tau = 1.0;
      // Only the first 12 partials have late decays. τ is the ratio of the late rate to
      // sigma_after, raised to the ring amount.
      if (i < 12)
        if (const auto r = tb.ring->late_at(key, vc, i))
          tau = std::pow(std::min(*r, -0.01) / (-8.685889638065035) / x.sigma_after, rm);
      // The prompt rate q is kept: sigma_after can only fall, and the prompt ratio rises to match.
      // For example, sigma 1, ratio 3 and τ 0.5 give 0.5 and 6.
      const double q = x.sigma_after * x.prompt_ratio;
      x.sigma_after = std::min(q, x.sigma_after * tau);
      x.prompt_ratio = q / x.sigma_after;
      x.after_db += t * rm;
    }
  }
  // Ring tone.
  const double rt = std::clamp(knob(P, Knob::ring_tone), 0.0, 1.0);
  if (!pv && rt > 0.0 && tb.ring_tone)
    for (std::size_t i = 0; i < NR; ++i)
      if (meas[i]) meas[i]->after_db += rt * std::min(0.0, tb.ring_tone->offset(key, i));
  // Build knobs.
  if (!plucked && build) {
    const double z = knob(P, Knob::size);
    const double kd = double(ikey);
    const double rr =
        lin(kd, {{21, 1}, {46, 1}, {54, 0.6}, {60, 0.4}, {72, 0.3}, {84, 0.27}, {108, 0.3}});
    const double uu = lin(kd, {{21, -4.5}, {30, -7}, {40, -8.5}, {45, -5}, {49, 0}, {108, 0}});
    // Size 1 leaves the decay; size 0 divides the rate by rr; sizes above 1 raise it by
    // rr^(−0.6·(z − 1)).
    const double rz = z <= 1.0 ? std::pow(rr, 1.0 - z) : std::pow(rr, -0.6 * (z - 1.0));
    const double d1 = z <= 1.0 ? uu * (1.0 - z) : -uu * (z - 1.0);
    const double C = 20.0 * lin(kd, {{21, 0.85}, {36, 0.75}, {48, 0.5}, {54, 0.4}, {108, 0.3}});
    const double xs = knob(P, Knob::strike_position);
    auto& adj = S.tmp;
    adj.assign(NR, 0.0);
    double N0 = 0.0, N1 = 0.0;
    for (std::size_t i = 0; i < NR; ++i) {
      if (!meas[i]) continue;
      const double n = double(i + 1);
      double comb = 0.0, wt = 0.0;
      // The strike-position comb is skipped at 0.12. Otherwise it is C·log10 of the ratio of
      // |sin(nπx)| terms, each floored at 0.1 and clamped to ±14 dB.
      if (xs != 0.12)
        comb = std::clamp(C * std::log10(std::max(std::fabs(std::sin(n * PI * xs)), 0.1) /
                                         std::max(std::fabs(std::sin(n * PI * 0.12)), 0.1)),
                          -14.0, 14.0);
      // The hammer-weight term is only applied when the weight factor differs from 1, clamped to
      // ±12 dB.
      if (hw != 1.0) {
        const double y = n * f0 * std::sqrt(1.0 + n * n * B) * 2.0 * tau_r;
        wt =
            std::clamp(20.0 * std::log10((1.0 + y * y) / (1.0 + (y * hw) * (y * hw))), -12.0, 12.0);
      }
      adj[i] = comb + wt;
      N0 += std::pow(10.0, meas[i]->amp_db / 10.0);
      N1 += std::pow(10.0, (meas[i]->amp_db + adj[i]) / 10.0);
    }
    // U restores the total power. The sums are in power (10^(dB/10)), so the adjustments reshape
    // the spectrum without changing its level.
    const double U = 10.0 * std::log10(N0 / std::max(N1, 1e-30));
    for (std::size_t i = 0; i < NR; ++i) {
      if (!meas[i]) continue;
      meas[i]->sigma_after /= rz;
      // The size offset d1 lands on the fundamental only, after the power correction.
      meas[i]->amp_db += U + adj[i] + (i == 0 ? d1 : 0.0);
    }
  }
  // Plucked strings without their own voicing table.
  if (plucked && !pv) {
    auto& adj = S.tmp;
    adj.assign(NR, 0.0);
    double N0 = 0.0, N1 = 0.0;
    for (std::size_t i = 0; i < NR; ++i) {
      if (!meas[i]) continue;
      const double ap = m.pluck->amplitude(i + 1, fn[i], fret);
      const double ae = exc[i];
      // dB gap between pluck and hammer excitation, limited to −30..+12. D below then restores the
      // total power.
      adj[i] = std::clamp(20.0 * std::log10(ap / std::max(ae, 1e-30)), -30.0, 12.0);
      N0 += std::pow(10.0, meas[i]->amp_db / 10.0);
      N1 += std::pow(10.0, (meas[i]->amp_db + adj[i]) / 10.0);
    }
    const double D = N1 > 0.0 && N0 > 0.0 ? 10.0 * std::log10(N0 / N1) : 0.0;
    for (std::size_t i = 0; i < NR; ++i)
      if (meas[i]) meas[i]->amp_db += D + adj[i];
  }
}

// The rule floor of the slow stage and the neighbour floors.
void NoteRun::measured_floors() {
  // Rule floor of the slow stage.
  for (std::size_t i = 0; i < NR; ++i) {
    if (!meas[i]) continue;
    // Rule floor of the slow rate: a third of the rule rate at this frequency times sustain.
    const double rho = (rl.loss(fn[i], rl.ceiling) + sigma0) * s / 3.0;
    Measured& x = *meas[i];
    if (rho > x.sigma_after) {
      // Keeps the old prompt rate σ·ratio where it still exceeds the new floor, never letting the
      // ratio drop below 1.
      if (pm_half) x.prompt_ratio = std::max(1.0, x.sigma_after * x.prompt_ratio / rho);
      x.sigma_after = rho;
    }
  }
  // Neighbour floors.
  auto& nb = S.tmp2;
  for (std::size_t i = 0; i < NR; ++i) {
    if (!meas[i]) continue;
    nb.clear();
    // Neighbours are up to three partials either side; at least two measured ones are needed.
    for (std::size_t j = (i >= 3 ? i - 3 : 0); j <= std::min(i + 3, NR - 1); ++j)
      if (j != i && meas[j]) nb.push_back(meas[j]->sigma_after);
    if (nb.size() < 2) continue;
    const double md = median_of(nb);
    Measured& x = *meas[i];
    if (0.5 * md > x.sigma_after) {
      if (pm_half) x.prompt_ratio = std::max(1.0, x.sigma_after * x.prompt_ratio / (0.5 * md));
      // No slow rate may fall below half its neighbours' median.
      x.sigma_after = 0.5 * md;
    }
  }
  if (pm_half) {
    auto& qs = S.tmp;
    // Prompt rates are taken once before any change, so each partial's median uses the unaltered
    // values.
    qs.assign(NR, 0.0);
    for (std::size_t i = 0; i < NR; ++i)
      if (meas[i]) qs[i] = meas[i]->sigma_after * meas[i]->prompt_ratio;
    for (std::size_t i = 0; i < NR; ++i) {
      if (!meas[i]) continue;
      nb.clear();
      for (std::size_t j = (i >= 3 ? i - 3 : 0); j <= std::min(i + 3, NR - 1); ++j)
        if (j != i && meas[j]) nb.push_back(qs[j]);
      if (nb.size() < 2) continue;
      const double md = median_of(nb);
      Measured& x = *meas[i];
      // Each prompt rate is limited to half to double its neighbours' median, and the ratio is
      // never below 1.
      x.prompt_ratio = std::max(1.0, std::clamp(qs[i], 0.5 * md, 2.0 * md) / x.sigma_after);
    }
  }
}

// Purity and the seed tone curves.
void NoteRun::purity_and_curves() {
  // Purity.
  const double pur = knob(P, Knob::purity) + (1.0 - knob(P, Knob::purity)) * beta1;
  if (pur > 0.0) purify(meas, fn, f0, pur, knob(P, Knob::purity_model) >= 0.5, S);
  // Seed tone curves.
  const double ca = m.voice.scale;
  if (ca != 0.0) {
    const voice::Voice::KeyPart kp = m.voice.key_part(k);
    for (std::size_t i = 0; i < NR; ++i) {
      if (!meas[i]) continue;
      const voice::Sums sums = m.voice.sums(i, fn[i], k, kp);
      // Each contribution is clamped: ±120 dB level, a decay factor of 2^±6, ±96 dB aftersound.
      meas[i]->amp_db += std::clamp(ca * sums.level, -120.0, 120.0);
      meas[i]->sigma_after /= std::pow(2.0, std::clamp(ca * sums.decay, -6.0, 6.0));
      meas[i]->after_db += std::clamp(ca * sums.after, -96.0, 96.0);
    }
  }
}

// Measured levels into the rule series.
void NoteRun::measured_levels() {
  const double hd = knob(P, Knob::hardness);
  // Hardness 0.55 matches the kept shapes, so the hardness model has nothing to change there.
  const bool hmodel = knob(P, Knob::hardness_model) >= 0.5 && hd != 0.55;
  // E is the rule series' energy; the measured shape is rescaled to it below.
  double E = 0.0;
  for (double a : an) E += a * a;
  if (hmodel) {
    // The shapes at the strike's velocity; those at 0.75 are the model's kept ones. The
    // piano's rule series has the frequencies the energies take, so its factors serve.
    const std::array<HammerShape, 2> moving{m.hammer_of(k, vn, una, 0.55),
                                            m.hammer_of(k, vn, una, hd)};
    std::array<double, 2> Ev{};
    m.rule_energies(k, moving, Ev, plucked ? std::span<const ExcitationBase>() : std::span(bases));
    const std::array<double, 2> still = m.still_energies(k, una);
    const std::array<double, 4> Es{Ev[0], still[0], Ev[1], still[1]};
    // The energy is scaled by the ratio of the moving shapes' energies to the still ones.
    E *= Es[0] * Es[1] / std::max(Es[2] * Es[3], 1e-300);
  }
  const double eps = knob(P, Knob::even_tone);
  const bool even = !every && !pv && eps > 0.0 && tb.tone_even;
  auto& curve = S.tmp2;
  if (even) {
    curve.resize(tb.tone_even->ratios.size());
    tb.tone_even->curve_into(key, vc, curve);
  }
  // Spectral tilt exponent 2·(h − 0.5). Under the hardness model it uses 0.55, giving 0.1, and
  // hardness enters below instead.
  const double gam = 2.0 * ((knob(P, Knob::hardness_model) >= 0.5 ? 0.55 : hd) - 0.5);
  for (std::size_t i = 0; i < NR; ++i) {
    const double r = std::max(fn[i] / f0, 1.0);
    // A partial without a measured value gets gain 1e-9, so once tm is up it falls nearly silent.
    double Gn = meas[i] ? db_to_gain(meas[i]->amp_db) * std::pow(r, gam) : 1e-9;
    if (even)
      Gn *= db_to_gain(eps * tonematch::ToneMatch::at(tb.tone_even->ratios, curve, fn[i] / f0));
    // At tm = 1 the rule amplitude's term is ±0 (the same bits without its logarithm).
    if (tm == 1.0 && an[i] < std::numeric_limits<double>::infinity())
      an[i] = std::exp(std::log(Gn));
    else an[i] = std::exp((1.0 - tm) * std::log(std::max(an[i], 1e-30)) + tm * std::log(Gn));
  }
  double Sa = 0.0;
  for (double a : an) Sa += a * a;
  if (Sa > 0.0) {
    // Restores the energy found before the measured shaping.
    const double g = std::sqrt(E / Sa);
    for (double& a : an) a *= g;
  }
  if (hmodel) {
    double E1 = 0.0, E2 = 0.0;
    for (double a : an) E1 += a * a;
    for (std::size_t i = 0; i < NR; ++i) {
      // Tilts by (f/f0)^(2·(hd − 0.55)), scaled in the exponent by tm.
      an[i] *= std::pow(std::pow(std::max(fn[i] / f0, 1.0), 2.0 * (hd - 0.55)), tm);
      E2 += an[i] * an[i];
    }
    if (E2 > 0.0) {
      // The fourth root brings the energy back only halfway in the geometric sense. For example,
      // E1 = 1 and E2 = 4 give g = 1/√2 and energy 2.
      const double g = std::pow(E1 / E2, 0.25);
      for (double& a : an) a *= g;
    }
  }
}

// No measured partials: the tone level's curve alone shapes the rule series, keeping its energy.
void NoteRun::tone_level_only() {
  auto& curve = S.tmp2;
  curve.resize(tb.tone_c5->ratios.size());
  // Only called when tone_level_used, so tone_c5 is present.
  tb.tone_c5->curve_into(key, vc, curve);
  double E0 = 0.0, E1 = 0.0;
  for (double a : an) E0 += a * a;
  for (std::size_t i = 0; i < NR; ++i) {
    // Tone-level curve in dB at each partial's ratio to f0, scaled by tm.
    an[i] *= db_to_gain(tm * tonematch::ToneMatch::at(tb.tone_c5->ratios, curve, fn[i] / f0));
    E1 += an[i] * an[i];
  }
  if (E1 > 0.0) {
    // Restores the energy before the curve, so only the shape changes.
    const double g = std::sqrt(E0 / E1);
    for (double& a : an) a *= g;
  }
}

// The partials of every string: the values all strings share, the scatter draws, the pluck and
// pickup points and the aftersound levels.
void NoteRun::string_setup() {
  // Records and their parallel lists restart for this strike; kept is zeroed so that phantoms skip
  // partials string 0 never recorded.
  recs.clear();
  strand.clear();
  tsr.clear();
  ref_a.clear();
  ref_r.clear();
  kept.assign(NR, {0.0, 0.0, 0.0});
  VERRA_ASSERT(k < m.unison_cents.size() && !m.unison_cents[k].empty());
  cents = &m.unison_cents[k];
  btp = M ? bt : 1.0;
  // Two strings get a quarter-turn angle; three strings get Newton-refined angles for the beating
  // weight.
  if (Ns == 2) ang1 = PI / 2.0;
  if (Ns == 3) std::tie(ang1, ang2) = three_angles(btp);
  us = 1.0 - std::clamp(knob(P, Knob::unison_strike), 0.0, 1.0);
  const double pace = kk >= 88 ? 1.2
                               : lin(kk, {{0, 0.35}, {15, 0.35}, {27, 0.5}, {39, 0.8}, {51, 1.2}, {87, 1.2}});
  // Least beat separation in Hz between strings, scaled by register pace and the unison knob.
  dbeat =
      std::min(std::max(knob(P, Knob::beat_model), 0.0), 1.0) * pace * knob(P, Knob::unison) / 1.5;
  sl = db_to_gain(knob(P, Knob::strike_level));
  // Cap on prompt rates: 60 dB in 0.12/κ s, but never faster than in 0.08 s. For example, κ = 4
  // gives 0.03 s, floored to 0.08 s, so ≈ 86.3/s.
  zeta = LN1000 / std::max(0.12 / std::max(1.0, kappa), 0.08);
  zeta0 = LN1000 / 0.12;
  Sx6 = std::max(0.0, Sx - 6.0);
  // Floor of the measured slow rate, lowered by the bell by 2^β.
  sigb = sigma0 / (1.5 * std::pow(2.0, beta));
  sigb0 = sigma0 / 1.5;
  const double pix = PI * psi;
  // sinc²(π·ψ), 1 when there is no scatter.
  chis = TAU * psi <= 1e-9 ? 1.0 : (std::sin(pix) / pix) * (std::sin(pix) / pix);
  auto& shares = S.shares;
  shares.reset(ang1, ang2, Ns, btp);
  // The unison share for partials above 600 Hz, where the scatter width is full; lower partials
  // recompute it.
  x_high = Ns >= 2 ? shares(chis) : 0.0;
  pol = knob(P, Knob::polarization);
  pluck_phase = plucked && knob(P, Knob::pluck_phase) >= 0.5;
  pm = knob(P, Knob::prompt_model);
  base_prompt = knob(P, Knob::prompt_ratio);
  ir = knob(P, Knob::irregularity);
  Asf = knob(P, Knob::aftersound);
  // log2 of the tilt; K2 below turns it into a per-partial factor.
  log2m = std::log2(rl.tilt);
  // Scatter draws per partial: the strike's (or key's) lane and the character's lane.
  auto& scat = S.scatter;
  scat.resize(NR);
  {
    // Two lanes, one from the strike's or key's phase seed and one from the character's seed,
    // drawn once per partial.
    verra::SplitMix64 l0(phase_seed), l1(strand_seed);
    for (std::size_t i = 0; i < NR; ++i) scat[i] = {l0.uniform(), l1.uniform()};
  }
  if (plucked) {
    // Points are held within 0.005..0.995 and folded into the near half. For example, 0.7 becomes
    // 0.3.
    auto mirror = [](double x) {
      x = std::clamp(x, 0.005, 0.995);
      return x > 0.5 ? 1.0 - x : x;
    };
    xp = mirror(m.pluck->pluck_point);
    // The pickup point enters the phase sign only when its mix exceeds 0.5.
    if (m.pluck->pickup && m.pluck->pickup->mix > 0.5) {
      use_q = true;
      xq = mirror(m.pluck->pickup->point);
    }
  }
  // The aftersound levels of the measured partials, the same for every string: with the strike
  // step's share and without it.
  auto& after_now = S.after_now;
  auto& after_ref = S.after_ref;
  after_now.assign(NR, 0.0);
  after_ref.assign(NR, 0.0);
  for (std::size_t i = 0; i < NR; ++i) {
    if (!meas[i]) continue;
    const double ad = meas[i]->after_db;
    // Measured aftersound gain, capped at 0 dB and lowered by any strike step above 6 dB, blended
    // geometrically with the rule's A by tm.
    after_now[i] = blend_log(rl.A, db_to_gain(std::min(Asf + ad + 20.0 - Sx6, 0.0)), tm);
    // Without a strike step above 6 dB the reference level is the same value.
    after_ref[i] = Sx6 == 0.0
                       ? after_now[i]
                       : blend_log(rl.A, db_to_gain(std::min(Asf + ad + 20.0 - 0.0, 0.0)), tm);
  }
}

// The records of string st: one per partial, or two (the prompt and the aftersound) when fine.
void NoteRun::one_string(unsigned st) {
  VERRA_ASSERT(plucked || st < cents->size());
  // Plucked strings all take string 0's tuning.
  const double cs = plucked ? (*cents)[0] : (*cents)[st];
  StringSet ss{};
  ss.st = st;
  ss.c0 = (*cents)[0];
  const double dc = cs - ss.c0;
  // Seed from string and key only, so a string's per-partial draws repeat on every strike.
  ss.sbase =
      (std::uint64_t(st) << 20) ^ (std::uint64_t(k + 1) << 32) ^ m.key_salt ^ 0x9e3779b9c1ed22f8ULL;
  // Side of the beat from the string's cents against string 0. Equal tuning, which includes string
  // 0 itself, draws the side instead.
  ss.sign = dc > 0.0 ? 1.0 : dc < 0.0 ? -1.0 : (string_draw(ss.sbase, 1) < 0.5 ? 1.0 : -1.0);
  const double w0 =
      M ? 1.0 / std::sqrt(1.0 + double(Ns - 1) * bt * bt) : 1.0 / std::sqrt(double(Ns));
  ss.ws = M && st > 0 ? bt * w0 : w0;
  ss.angle = st == 1 ? ang1 : st == 2 ? ang2 : 0.0;
  // Tuning ratio from the string's cents.
  ss.ratio_s = std::pow(2.0, cs / 1200.0);
  for (std::size_t i = 0; i < NR; ++i) string_partial(ss, i);
}

// Partial i of a string: its frequency, level, decay rates and phase, and its records.
void NoteRun::string_partial(const StringSet& ss, std::size_t i) {
  auto& shares = S.shares;
  const auto& scat = S.scatter;
  const auto& after_now = S.after_now;
  const auto& after_ref = S.after_ref;
  const unsigned st = ss.st;
  const double c0 = ss.c0, sign = ss.sign, ws = ss.ws, angle = ss.angle, ratio_s = ss.ratio_s;
  const std::size_t n = i + 1;
  const double usn = string_draw(ss.sbase, n);
  // All three general draws are made before any early return, so dropping a partial never shifts
  // later draws.
  const double u_j = uniform(general);
  const double u_p = uniform(general);
  const double u_pp = uniform(general);
  double a = ws * lambda * an[i];
  double xo = 0.0, yo = 0.0, z = 0.0;
  bool in_group = false;
  // Only the first 20 partials belong to strands; the model's member list says which group.
  if (n <= 20 && m.strands.amount != 0.0 && m.strands.member[i]) {
    const auto& g = m.strands.groups[*m.strands.member[i]];
    xo = g.split_hz * m.strands.amount;
    yo = g.cents * m.strands.amount;
    z = g.decay_exp * m.strands.amount;
    in_group = true;
  }
  // Strand decay factor 2^(1.5z), limited to ¼..4.
  const double Ts = in_group ? std::pow(2.0, std::clamp(1.5 * z, -2.0, 2.0)) : 1.0;
  const double ystep = yo == 0.0 ? 1.0 : std::pow(2.0, yo / 1200.0);
  double f = fn[i] * ratio_s * ystep;
  // Other strings are kept at least D Hz from the reference frequency. For example, usn = 0.25 and
  // dbeat = 0.8 give D = 0.6; a partial closer than that moves to fr ± 0.6 on its string's side.
  if (st > 0 && dbeat > 0.0) {
    const double fr = fn[i] * shift_of(yo + c0);
    const double D = (usn + 0.5) * dbeat;
    if (std::fabs(f - fr) < D) f = fr + sign * D;
  }
  double Rn = R;
  if (ir > 0.0) {
    // The soundboard gain raises the level by g^(0.7·ir) and scales the prompt ratio's excess over
    // 1.
    const double g = board_at(m, f);
    a *= std::pow(g, 0.7 * ir);
    Rn = 1.0 + std::pow(g, 1.6 * ir) * (R - 1.0);
  }
  const double rs = Ts * (rl.loss(f, rl.h) + sigma0);
  // Prompt rate, blending R on the whole rate with R on σ0 only by w, as simulate does.
  const double rp = Rn * rs * (1.0 - w) + (rs + (Rn - 1.0) * sigma0 * Ts) * w;
  double r1 = rp, r2 = rs, Ap = rl.A, r1_0 = rp, r2_0 = rs, A0 = rl.A;
  if (meas[i]) {
    const Measured& x = *meas[i];
    const double ratio = std::max(f / f0, 1.0);
    const double K2 = std::pow(ratio, log2m / 2.0);
    // Turns the measured values into (prompt, slow) rates, each blended with the rule rates by tm.
    auto rates = [&](double bet, double kap, double zt, double sb) {
      const double K3 = bet == 0.0 ? 1.0 : std::pow(2.0 / ratio, bet);
      // Measured slow rate corrected for tilt, the bell's K3 and sustain, floored at sb, times the
      // strand factor.
      const double ms = Ts * std::max(x.sigma_after / (K2 * K3 * s), sb);
      // Prompt ratio from the knob and measurement, raised by the strike step's κ and kept in
      // 1..120.
      const double p = std::min(std::max(1.0, base_prompt * x.prompt_ratio / 9.8 * kap), 120.0);
      const double q =
          pm >= 0.5 ? Ts * x.sigma_after / (K2 * (pm >= 1.5 ? 1.0 : s)) : ms * std::max(1.0, K3);
      // The prompt rate is never below the slow rate, and never above the cap zt unless the slow
      // rate already is.
      double mp = std::max(ms, std::min(p * q, zt));
      // With a guitar table and a measured ratio of about 1, the partial decays in one stage.
      if (pv && x.prompt_ratio <= 1.000000001) mp = ms;
      return std::array<double, 2>{blend_log(rp, mp, tm), blend_log(rs, ms, tm)};
    };
    // The current rates use the bell and strike step; the reference rates leave both out for
    // keep_loudness.
    const auto now = rates(beta, kappa, zeta, sigb);
    const auto ref = rates(0.0, 1.0, zeta0, sigb0);
    r1 = now[0], r2 = now[1], Ap = after_now[i];
    r1_0 = ref[0], r2_0 = ref[1], A0 = after_ref[i];
  }
  // Start phase from the hammer run plus up to 0.2 rad of jitter.
  double p0 = ph[i] + 0.2 * u_j;
  if (in_group || (n <= 20 && m.strands.amount != 0.0)) {
    const strands::Point pt = m.strands.point(k, i);
    p0 += std::atan2(pt.y, pt.x) * m.strands.amount;
  }
  if (pluck_phase) {
    const double sq = use_q ? std::sin(double(n) * PI * xq) : 1.0;
    // The pluck phase replaces everything before it: 0 or π by the sign of the mode shape at the
    // pluck point, times the pickup's sign when used.
    p0 = std::sin(double(n) * PI * xp) * sq < 0.0 ? PI : 0.0;
  }
  double W = 0.0;
  if (psi > 0.0) {
    // Scatter width grows with frequency up to full width at 600 Hz.
    W = std::min(f / 600.0, 1.0) * TAU * psi;
    // Blends the two scatter lanes by the character share χ.
    p0 += W * (scat[i].first + (scat[i].second - scat[i].first) * chi);
  }
  if (Ns >= 2) {
    double xs = x_high;
    // Below 600 Hz the unison share is recomputed from the narrower scatter's sinc².
    if (f < 600.0) {
      const double C =
          W <= 1e-9 ? 1.0 : (std::sin(W / 2.0) / (W / 2.0)) * (std::sin(W / 2.0) / (W / 2.0));
      xs = shares(C);
    }
    p0 += xs * us * angle;
  }
  // Partials below 1e-7, or not a multiple of harm, make no records; their draws are already
  // taken.
  if (a < 1e-7 || n % harm != 0) return;
  const std::uint8_t so = n <= 20 ? std::uint8_t(n - 1) : NO_STRAND;
  const double dmp = damp_of(f);
  if (quality.fine) {
    // A tiny detune of the aftersound record, scaled by polarization and cut by the bell.
    const double Np = 1.0 + (u_pp - 0.5) * 0.0004 * (pol / 0.69) * (1.0 - beta1);
    const double up = pluck_phase ? 0.05 * u_p : u_p;
    // Fine quality: a prompt record at the strike level and an aftersound record with the strand
    // split xo and a phase offset. They always travel together.
    recs.push_back({f, a * sl, r1, dmp, p0});
    recs.push_back({f * Np + xo, a * Ap, r2, dmp, p0 + up});
    strand.push_back(so);
    strand.push_back(so);
    tsr.push_back(Ts);
    tsr.push_back(Ts);
    ref_a.push_back(a * sl);
    ref_a.push_back(a * A0);
    ref_r.push_back(r1_0);
    ref_r.push_back(r2_0);
  } else {
    const double sR = std::sqrt(Rn);
    // A single record uses √Rn, halfway in the logarithm between the slow rate and the full prompt
    // ratio.
    const double r = sR * rs * (1.0 - w) + (Ts * (sR - 1.0) * sigma0 + rs) * w;
    recs.push_back({f, a, r, dmp, p0});
    strand.push_back(so);
    tsr.push_back(Ts);
    ref_a.push_back(a);
    ref_r.push_back(r);
  }
  // String 0's values for phantoms. The amplitude is taken back toward the unweighted level, at
  // most ×1.8.
  if (st == 0) kept[i] = {f, a * std::min(1.0 / ws, 1.8), r1};
}

// Loudness keeping against the strike step and the bell.
void NoteRun::keep_loudness() {
  S.e2.clear();
  // Energy of a·e^(−rt) over the first second: a²(1 − e^(−2r))/(2r), with e = e^(−2r).
  auto first_second = [](double a, double r, double e) {
    return a * a * (1.0 - e) / (2.0 * std::max(r, 1e-9));
  };
  if (Sx != 0.0 || beta > 0.0) {
    double E0 = 0.0, E1 = 0.0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const double r = recs[i].decay, r0 = ref_r[i];
      E1 += first_second(recs[i].amp, r, e2_of(i));
      // Reuses the cached e^(−2r) when the reference rate matches the current one.
      E0 += first_second(ref_a[i], r0, r0 == r ? e2_of(i) : std::exp(-2.0 * r0));
    }
    if (E0 > 0.0 && E1 > 0.0) {
      // The gain that restores the reference's first-second energy, limited to 0.6..2.5.
      const double g = std::clamp(std::sqrt(E0 / E1), 0.6, 2.5);
      for (auto& r : recs) r.amp *= g;
    }
  }
  // Marks the end of the string records; drop_small pairs records only below it.
  nstring = recs.size();
}

// Phantom partials.
void NoteRun::phantoms() {
  if (!quality.fine) return;
  // Phantom level fades to 0 at key index 60 and is cut by the bell.
  const double Phi = std::max(0.0, 1.0 - kk / 60.0) * knob(P, Knob::phantom) * (1.0 - beta1);
  if (Phi > 0.0) {
    const double level = Phi * dyn_gain;
    // Pairs (i, j) with i + j = s2 and j = i or i + 1. For example, s2 = 5 gives partials 2 and 3
    // at f2 + f3.
    for (unsigned s2 = 2; s2 <= 2 * std::min(N, 20u); ++s2) {
      const unsigned i = s2 / 2, j = s2 - i;
      // The draw comes before every skip, so the general lane advances the same way whichever
      // pairs are kept.
      const double u = uniform(general);
      if (j > NR) continue;
      const auto& ki = kept[i - 1];
      const auto& kj = kept[j - 1];
      if (ki[1] == 0.0 || kj[1] == 0.0) continue;
      const double f = ki[0] + kj[0];
      const double a = level * std::sqrt(ki[1] * kj[1]);
      if (f > fcap || a < 1e-7 || s2 % harm != 0) continue;
      // Decay is the smaller rate plus half their sum, so a phantom always dies faster than either
      // parent.
      push({f, a, std::min(ki[2], kj[2]) + 0.5 * (ki[2] + kj[2]), damp_of(f), TAU * u});
    }
  }
}

// Transient.
void NoteRun::transient() {
  const double tr = knob(P, Knob::transient);
  if (tr > 0.0) {
    // A brighter hammer: corner ×1.6 and roll-off 0.4 lower, never below 1.6.
    const HammerShape H2{H.corner_hz * 1.6, std::max(H.rolloff - 0.4, 1.6), H.key};
    // Weight peaks at key index 45, never below 0.2, cut by the decay bump.
    const double Wt = std::clamp(1.0 - std::fabs(kk - 45.0) / 45.0, 0.2, 1.0) * (1.0 - rl.bump);
    const double rate = LN1000 / (0.12 - 0.08 * kk / 87.0);
    const std::array<HammerShape, 2> pair{H2, H};
    std::array<double, 2> ex{};
    // Runs up to the partial ceiling, which can be past the rule series. A NaN frequency also ends
    // it.
    for (std::size_t n = 1;; ++n) {
      const double nn = double(n);
      const double f = nn * f0 * std::sqrt(1.0 + B * nn * nn);
      if (!(f <= fcap)) break;
      const double u = uniform(general);
      // For partials inside the rule series, the shared factors and the plain hammer's excitation
      // are already known.
      if (n <= NR) {
        // The rule series' partial n: its factors and its excitation for H are at hand.
        Model::excitations_from(bases[n - 1], f, std::span(pair).first(1), std::span(ex).first(1));
        ex[1] = exc[n - 1];
      } else {
        m.excitations(n, f, pair, ex);
      }
      // Only the part where the brighter hammer excites more than the plain one is kept.
      const double a = Wt * tr * std::max(0.0, ex[0] - ex[1]) * lambda * vn;
      if (a < 1e-7 || n % harm != 0) continue;
      push({f, a, rate, 0.0, 0.6 * u});
    }
  }
}

// Ping.
void NoteRun::ping() {
  const double pg = knob(P, Knob::ping);
  if (pg > 0.0 && any_meas && tb.ping) {
    // Mean power of the records over 0.15..1 s: ∫a²e^(−2rt) over that window, divided by its 0.85
    // s length.
    double Pbar = 0.0;
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const Partial& r = recs[i];
      Pbar +=
          r.amp * r.amp * (std::exp(-0.3 * r.decay) - e2_of(i)) / (1.7 * std::max(r.decay, 1e-9));
    }
    std::array<ping::Band, 16> bands{};
    const std::size_t nb = tb.ping->bands_at(key, vc, bands);
    // Ping frequencies use string 0's tuning.
    const double ratio0 = std::pow(2.0, (*cents)[0] / 1200.0);
    for (std::size_t b = 0; b < nb; ++b) {
      std::size_t count = 0;
      // Ping uses partials from 5 upward.
      for (std::size_t n = 5; n <= NR; ++n) {
        const double f = fn[n - 1] * ratio0;
        if (f > fcap) break;
        if (f >= bands[b].low_hz && f < bands[b].high_hz) ++count;
      }
      if (count == 0) continue;
      // The band's share of power is divided equally among the partials that fall in it.
      const double a = std::sqrt(bands[b].power * Pbar / double(count)) * pg;
      for (std::size_t n = 5; n <= NR; ++n) {
        const double f = fn[n - 1] * ratio0;
        if (f > fcap) break;
        if (!(f >= bands[b].low_hz && f < bands[b].high_hz)) continue;
        // The draw is taken only for partials inside the band.
        const double u = uniform(general);
        if (a < 1e-7 || n % harm != 0) continue;
        push({f, a, LN1000 / bands[b].time_s, damp_of(f), 0.2 * u});
      }
    }
  }
}

// Strand motion keeps the note's energy.
void NoteRun::strand_motion() {
  if (m.strands.amount != 0.0 && m.strands.motion_amount != 0.0) {
    const auto mo = m.strands.motion_of(k, f0);
    double W0 = 0.0, W1 = 0.0;
    // part(x) = (1 − e^(−x))/x, the mean of e^(−xt) over the first second.
    auto part = [](double x) { return (1.0 - std::exp(-x)) / std::max(x, 1e-9); };
    for (std::size_t i = 0; i < recs.size(); ++i) {
      const double a2 = recs[i].amp * recs[i].amp;
      const double Bq = 2.0 * recs[i].decay;
      double d = 0.0, tau = 0.1;
      if (strand[i] != NO_STRAND) std::tie(d, tau) = mo[strand[i]];
      // part(Bq) from the kept e^(−Bq). A record of no strand has no motion depth: with Bq ≥ 0
      // its motion terms are finite parts times 0, which leave the sum as it is.
      const double p = (1.0 - e2_of(i)) / std::max(Bq, 1e-9);
      if (strand[i] == NO_STRAND && Bq >= 0.0) W1 += a2 * p;
      else W1 += a2 * (p + 2.0 * d * part(Bq + 1.0 / tau) + d * d * part(Bq + 2.0 / tau));
      // The energy without strand decay: a record's rate divided back by its strand factor.
      W0 += a2 * (tsr[i] == 1.0 ? p : part(Bq / tsr[i]));
    }
    if (W1 > 0.0) {
      // Scales every record so the energy matches the one without strands.
      const double g = std::sqrt(W0 / W1);
      for (auto& r : recs) r.amp *= g;
    }
  }
}

// Records the scalings took below the least amplitude are dropped (a string partial's two
// records together).
void NoteRun::drop_small(std::size_t* string_records) {
  std::size_t nstring_kept = 0;
  // With fine quality, string records come in pairs and are kept or dropped together.
  const std::size_t group = quality.fine ? 2 : 1;
  std::size_t out = 0;
  for (std::size_t i = 0; i < recs.size();) {
    // Records past nstring (phantoms, transient, ping) are judged one by one.
    const std::size_t end = std::min(i + (i < nstring ? group : 1), recs.size());
    bool keep = true;
    for (std::size_t j = i; j < end; ++j) keep = keep && recs[j].amp >= 1e-7;
    for (; i < end; ++i)
      if (keep) {
        recs[out] = recs[i];
        strand[out] = strand[i];
        ++out;
      }
    // Counts the string records that survive, for the caller's string_records.
    if (keep && i <= nstring) nstring_kept = out;
  }
  recs.resize(out);
  strand.resize(out);
  if (string_records) *string_records = nstring_kept;
}

// Attack components and the recipe's scalars.
NoteSpec NoteRun::recipe(bool with_attack, pool::SpareLists<float>* lists, bool attack_later) {
  NoteSpec spec;
  const double hard = knob(P, Knob::hardness);
  // Knock level: knob, velocity level, √vn, and falling from 0.8 to 0.4 across the keys.
  const double kl = knob(P, Knob::knock) * dyn_gain * std::sqrt(vn) * (0.8 - 0.4 * kk / 87.0);
  // Knock time: shorter up the keyboard, at higher velocity and with harder felt.
  const double tk = (0.004 - 0.0025 * kk / 87.0) * (1.3 - 0.6 * vn) * (1.4 - 0.8 * hard);
  // Pan runs from −width/2 at the bottom to +width/2 at the top.
  spec.pan = (kk / 87.0 - 0.5) * knob(P, Knob::width);
  const double ms = std::clamp(knob(P, Knob::measured_strike), 0.0, 1.0);
  const double attack = knob(P, Knob::attack);
  const double ta = tk * (1.0 - 0.85 * attack * vn);
  if (plucked) {
    const double pr = knob(P, Knob::pluck_rise);
    // A plucked rise is set in milliseconds by the knob when positive, otherwise from the pluck's
    // softness.
    spec.attack_time = pr > 0.0 ? pr / 1000.0 : 0.15 * m.pluck->softness + 0.0005;
    spec.onset_time = 0.0;
  } else {
    const double tc = kk >= 88 ? 0.008
                               : lin(kk, {{0, 0.017}, {27, 0.015}, {39, 0.011}, {51, 0.009}, {87, 0.008}});
    const double kd = double(ikey);
    const double Sm = kd >= 89 ? 1.0
                      : kd < 25 ? 0.8
                                : lin(kd, {{24, 0.8}, {36, 0.5}, {48, 0.4}, {60, 0.6}, {78, 0.63}, {88, 1}});
    const double on = knob(P, Knob::onset);
    // Piano onset from the onset knob, the register shape Sm weighted by the measured-strike
    // amount, the attack knob and velocity.
    spec.onset_time = on * std::pow(Sm, ms) * std::pow(2.0, -2.0 * (attack - 0.5)) * tc *
                      (1.25 - 0.4 * vn) / 1.22;
    // The attack gets what the onset does not: (1 − onset) of the attack time.
    spec.attack_time = (1.0 - on) * ta;
  }
  double ln = 0.0;
  const double hn = knob(P, Knob::hammer_noise);
  if (hn > 0.0) {
    // Hammer noise level, growing with hardness and steeply with velocity (vn^3.5).
    ln = dyn_gain * 1.97 * hn * (2.6 * std::pow(hard, 1.3) + 0.12) * ls * std::pow(vn, 3.5);
    spec.noise_time = 0.003 + 0.008 * (1.0 - vn);
    // Noise cutoff rises with f0, velocity and hardness, and never exceeds 9000 Hz.
    spec.noise_cutoff = std::min((1.6 * f0 + 900.0) * (1.6 * vn * vn + 0.5) * (0.6 * hard + 0.7), 9000.0);
  }
  // Impact fades in over keys 60..72 and doubles every 11 keys above 78.
  const double ci = std::clamp((double(ikey) - 60.0) / 12.0, 0.0, 1.0);
  const double bi = std::pow(2.0, std::max(0.0, (double(ikey) - 78.0) / 11.0));
  spec.impact_level = 5.5 * knob(P, Knob::impact) * bi * ci;
  const std::optional<std::string_view> vname =
      plucked && m.pluck->voicing ? std::optional<std::string_view>(*m.pluck->voicing) : std::nullopt;
  const bool guitar_res = plucked && vname && (*vname == "nylon" || *vname == "steel") &&
                          residual::Residual::guitar(*vname) != nullptr;
  // The residual amount: full for nylon or steel with a residual table, otherwise faded in over
  // key indices 40..52.
  const double ar = guitar_res ? knob(P, Knob::residual)
                               : std::clamp((kk - 40.0) / 12.0, 0.0, 1.0) * knob(P, Knob::residual);
  spec.rise_time = hw * tau_r;
  // When the rise time is shorter than the knock time, the knock is shortened and its level raised
  // by the same factor.
  const double qk = std::pow(std::min(1.0, tau_r / tk), ms * ci);
  spec.knock_time = hw * tk * qk;
  spec.knock_level = kl * std::pow(2.0, ms * std::max(0.0, (double(ikey) - 78.0) / 11.0)) / qk;
  // Impact time is at least 1.5 rise times.
  spec.impact_time = std::max(1.0 / (0.3 * PI * f0), 1.5 * spec.rise_time);
  residual::AttackInputs in(P);
  in.plucked = plucked;
  in.voicing = vname;
  in.key = key;
  in.velocity = double(vc);
  in.f0 = f0;
  in.rate = m.rate;
  in.rms = residual::note_rms(recs);
  in.seed = seed;
  in.lists = lists;
  // Body thump partials are appended after the note's records.
  std::vector<Partial> thump = residual::body_thump_of(in);
  if (with_attack) {
    // With attack_later the stream's pointer is passed, so the lists start at zero and the stream
    // fills them.
    if (auto att = residual::attack_residual(in, !thump.empty(),
                                             attack_later ? &spec.attack_stream : nullptr)) {
      spec.attack_left = std::move(att->left);
      spec.attack_right = std::move(att->right);
    }
  }
  // Noise is set only when its level is above 0, so an absent noise means none.
  if (ln * (1.0 - ar) > 0.0) spec.noise = ln * (1.0 - ar);
  spec.damper = rl.D;
  spec.partials.reserve(recs.size() + thump.size());
  spec.partials.assign(recs.begin(), recs.end());
  spec.partials.insert(spec.partials.end(), thump.begin(), thump.end());
  spec.strand_of.reserve(spec.partials.size());
  spec.strand_of.assign(strand.begin(), strand.end());
  // Thump partials get no strand.
  spec.strand_of.resize(spec.partials.size(), NO_STRAND);
  return spec;
}

}  // namespace

NoteSpec note_with(const Model& m, const NoteTables& tb, std::uint8_t key_in, std::uint8_t velocity,
                   bool una, const QualitySettings& quality, std::uint64_t seed,
                   const PluckChoice& pluck_choice, std::uint64_t harmonic,
                   std::size_t* string_records, bool with_attack, pool::SpareLists<float>* lists,
                   bool attack_later) {
  // Key and harmonic inputs are clamped here; the stages below must run in this order, each
  // reading the shared lists the one before filled.
  NoteRun run(m, tb, key_in, quality, seed, harmonic, una);
  // A. Set-up; B. Decay rules.
  run.set_up(velocity, pluck_choice);
  // C. Level, strings and shaping values.
  run.level_and_shaping();
  // The rule partial series.
  run.rule_series();
  // Measured partials.
  run.look_up_measured();
  // Without any measured value, only the tone-level curve shapes the series, and only when a tone
  // level was applied.
  if (run.any_meas) run.shape_measured();
  else if (run.tone_level_used && run.NR > 0) run.tone_level_only();
  // The partials of every string.
  run.string_setup();
  // One pass per modelled string appends its records.
  for (unsigned st = 0; st < run.Ns; ++st) run.one_string(st);
  // Loudness keeping against the strike step and the bell.
  run.keep_loudness();
  // The extra families: phantom partials, the transient and the ping.
  run.phantoms();
  run.transient();
  run.ping();
  // Strand motion keeps the note's energy.
  run.strand_motion();
  // Records the scalings took below the least amplitude are dropped.
  run.drop_small(string_records);
  // Attack components and the recipe's scalars.
  return run.recipe(with_attack, lists, attack_later);
}

}  // namespace ivorykit::model
