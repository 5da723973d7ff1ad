/*
 * A voice is a bank of decaying complex phasors, two per partial of a pluck, rendered in chunks
 * that never cross a 32-frame tick. At each tick control() moves vibrato, bend, slide, glide,
 * wander and release, then turns pitch, level and damping into per-oscillator steps (gain times
 * rotation) in coefs, reusing the previous steps when every input matches bit for bit.
 * render_chunk then advances oscs by coefs in groups using AVX2 or portable kernels. angles_ is
 * shared scratch holding angles, sines, cosines and log gains, and make_room borrows it too.
 */
#include "engine/stream/strings/voice.h"
#include "base/db.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "base/convert.h"
#include "base/cpu.h"
#include "base/random.h"
#include "engine/stream/strings/oscs.h"

namespace fretverra_core::stream::strings {

namespace {

constexpr std::size_t kTick = 32;
// All-ones bits form a NaN; cached angles and log gains start with it so the first bit comparison
// sees a change.
const double kNaN = std::bit_cast<double>(~uint64_t{0});
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Comparing bits makes a NaN equal to itself and 0.0 differ from -0.0; the caches below use it to
// notice any change.
inline bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Variation hash of a partial's oscillator pair: in [0, 1).
inline double vary_hash(uint64_t x) {
  x ^= x >> 31;
  x *= 0xbf58476d1ce4e5b9ULL;
  return static_cast<double>((x >> 11) ^ (x >> 40)) * 0x1p-53;
}

// Band weight: full within an octave, falling to nothing half an octave further.
inline double band_weight(double o) {
  // o is a distance in octaves: for example, 1.25 gives 0.5, and 1.5 or more gives 0.
  return o <= 1.0 ? 1.0 : std::max(1.0 - 2.0 * (o - 1.0), 0.0);
}

// fmax and fmin return the other operand when one is NaN, so a NaN v clamps to lo.
inline double clamp_nan0(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

Osc make_osc(double freq, double decay, double amp) {
  return Osc{freq, decay, amp, 0.0, kNaN, 0.0, 0.0, kNaN, 0.0};
}

// A walk of time constant `tc`: x += −dt·x/tc + √(2·dt/tc)·σ·N.
inline void walk(double& x, double dt, double tc, double sigma, verra::SplitMix64& g) {
  const double n = g.near_normal();
  // An Ornstein–Uhlenbeck step: x is pulled toward zero with time constant tc while the noise
  // holds its spread near sigma.
  x += -dt * x / tc + std::sqrt(2.0 * dt / tc) * sigma * n;
}

}  // namespace

Voice::Voice(uint8_t key_, std::size_t string_, const pluck::Pluck& pl) {
  begin(key_, string_, pl);
}

// room_ caps how many oscillators add() keeps; a room_ of 0 leaves the bank uncapped.
Voice::Voice(std::size_t oscillators) : room_(oscillators) {
  oscs.reserve(oscillators);
  coefs.reserve(oscillators);
  angles_.reserve(4 * oscillators);
}

void Voice::restart(uint8_t key_, std::size_t string_, const pluck::Pluck& pl) {
  // The vectors are moved out and back around the reset so their capacity survives, while every
  // other field apart from room_ returns to its default.
  std::vector<Osc> o = std::move(oscs);
  std::vector<Coef> c = std::move(coefs);
  std::vector<double> a = std::move(angles_);
  const std::size_t room = room_;
  *this = Voice();
  room_ = room;
  o.clear();
  c.clear();
  a.clear();
  oscs = std::move(o);
  coefs = std::move(c);
  angles_ = std::move(a);
  begin(key_, string_, pl);
}

std::size_t Voice::reserved_bytes() const {
  return sizeof(Voice) + oscs.capacity() * sizeof(Osc) + coefs.capacity() * sizeof(Coef) +
         angles_.capacity() * sizeof(double);
}

void Voice::begin(uint8_t key_, std::size_t string_, const pluck::Pluck& pl) {
  string = string_;
  pitch_exp = kNaN;
  key = key_;
  // Two oscillators per partial, and four doubles of angles_ per oscillator for angle, sine,
  // cosine and log gain.
  oscs.reserve(2 * pl.partials.size());
  angles_.reserve(4 * 2 * pl.partials.size());
  reference = push_oscs(pl);
  coefs.reserve(oscs.size());
  // glide.rate is twice the first partial's decay; Glide::tick multiplies amount by
  // exp(−32·rate/sr) on each tick.
  glide.rate = pl.partials.empty() ? 0.0 : 2.0 * pl.partials[0].decay;
  glide.amount = pl.glide;
  release = pl.release;
}

// Flattened: the oscillator appends inline, as they did when this was the constructor.
[[gnu::flatten]] double Voice::push_oscs(const pluck::Pluck& pl) {
  const std::size_t from = oscs.size();
  const double m = pl.double_share;
  const double h = pl.polar_ratio;
  const double l = pl.double_ratio;
  const double life = pl.life;
  // The variation is keyed to the string and to each partial's 12 Hz frequency bucket, so the same
  // pluck on the same string varies the same way every time.
  const uint64_t u = (static_cast<uint64_t>(string) + 1) * 0xc2b2ae3d27d4eb4fULL;
  for (std::size_t i = 0; i < pl.partials.size(); ++i) {
    const pluck::Partial& p = pl.partials[i];
    double d1 = p.decay;
    double d2 = p.decay * l;
    double f2 = p.freq * h;
    if (life > 0.0) {
      uint64_t k = verra::sat_cast<uint64_t>(std::floor(p.freq / 12.0)) * 0x9e3779b97f4a7c15ULL ^ u;
      double r1 = 2.0 * vary_hash(k ^ 0x2caccf633c6ef3f2ULL) - 1.0;
      double r2 = 2.0 * vary_hash(k ^ 0x165667b19e3779f9ULL) - 1.0;
      double r3 = 2.0 * vary_hash(k ^ 0x43033714daa66debULL) - 1.0;
      // The r values lie in [−1, 1), so each decay moves by up to ±c of itself.
      double c = 0.4 * std::pow(life, 0.415);
      d1 = p.decay * (1.0 + c * r1);
      d2 = p.decay * l * (1.0 + c * r3);
      double dev = 4.0 * life;
      // The second oscillator's frequency shifts by up to dev Hz; for the fundamental, dev shrinks
      // further with life and by 330/freq above 330 Hz.
      if (i == 0) dev = 4.0 * life * 0.6 * std::pow(life, 1.263) * std::min(330.0 / p.freq, 1.0);
      f2 = p.freq * h + r2 * dev;
    }
    // The first oscillator takes 1 − double_share of the amplitude at the partial's frequency; the
    // second takes the rest at polar_ratio times that frequency, with its decay scaled by
    // double_ratio.
    oscs.push_back(make_osc(p.freq, d1, p.amp * (1.0 - m)));
    oscs.push_back(make_osc(f2, d2, p.amp * m));
  }
  double total = 0.0;
  for (std::size_t i = from; i < oscs.size(); ++i) total += std::fabs(oscs[i].re);
  const double own = std::max(total, 1e-12);
  // Oscillators below a millionth of the summed amplitude are dropped; own is floored so that a
  // silent pluck still returns a positive reference.
  const double floor_amp = 1e-6 * own;
  oscs.erase(std::remove_if(oscs.begin() + static_cast<std::ptrdiff_t>(from), oscs.end(),
                            [&](const Osc& o) { return std::fabs(o.re) < floor_amp; }),
             oscs.end());
  return own;
}

void Voice::add(const pluck::Pluck& pl) {
  const std::size_t incoming = 2 * pl.partials.size();
  // Only when the new oscillators fit within room_ but the total would not are the weakest
  // dropped, just enough to make space; a pluck larger than room_ is added without dropping
  // anything.
  if (room_ > 0 && incoming <= room_ && oscs.size() + incoming > room_)
    make_room(oscs.size() + incoming - room_);
  push_oscs(pl);
  coefs.reserve(oscs.size());
  angles_.reserve(4 * oscs.size());
  // dirty makes render_whole run control() at once and stops control() from reusing the old steps.
  dirty = true;
}

void Voice::make_room(std::size_t drop) {
  const std::size_t n = oscs.size();
  if (drop >= n) {
    oscs.clear();
    return;
  }
  if (drop == 0) return;
  // The sizes (squared) in the tick's working room, which the next tick fills anew.
  angles_.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    angles_[i] = oscs[i].re * oscs[i].re + oscs[i].im * oscs[i].im;
  // nth_element puts the drop-th smallest squared size at index drop−1, which gives the cut level.
  std::nth_element(angles_.begin(), angles_.begin() + static_cast<std::ptrdiff_t>(drop - 1),
                   angles_.end());
  const double limit = angles_[drop - 1];
  std::size_t below = 0;
  for (const Osc& o : oscs) below += o.re * o.re + o.im * o.im < limit ? 1 : 0;
  std::size_t ties = drop - below;  // of those exactly at the limit, the first ones go
  // Squared sizes 1, 2, 2, 5 with drop 2 give limit 2 with one below it, so the 1 and the first 2
  // go.
  oscs.erase(std::remove_if(oscs.begin(), oscs.end(),
                            [&](const Osc& o) {
                              const double m = o.re * o.re + o.im * o.im;
                              if (m < limit) return true;
                              if (m == limit && ties > 0) {
                                --ties;
                                return true;
                              }
                              return false;
                            }),
             oscs.end());
}

bool Voice::StepInputs::same_as(const StepInputs& o) const {
  return same_bits(wscale, o.wscale) && same_bits(dlev, o.dlev) && same_bits(damping, o.damping) &&
         same_bits(slide_decay, o.slide_decay) && same_bits(dbend, o.dbend) &&
         same_bits(rate, o.rate) && same_bits(mid_damping, o.mid_damping) && mid == o.mid &&
         key == o.key;
}

void Voice::update_angles(double wscale, double sr) {
  const std::size_t n = oscs.size();
  angles_.resize(4 * n);  // within the capacity reserved when oscillators were added
  double* w = angles_.data();
  bool changed = false;
  if (verra::use_avx2()) {
    changed = oscs::step_angles_avx2(oscs.data(), n, wscale, sr, w);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      // Radians per sample, scaled by wscale for pitch and glide.
      w[i] = wscale * oscs[i].freq * kTwoPi / sr;
      changed |= !same_bits(w[i], oscs[i].w);
    }
  }
  // Sines and cosines are recomputed only when some angle has changed bit for bit.
  if (!changed) return;
  // Recomputing an unchanged angle gives its kept values again (the same function).
  double* s = w + n;
  double* c = s + n;
  if (verra::use_avx2()) oscs::sin_cos_avx2(w, s, c, n);
  else oscs::sin_cos_portable(w, s, c, n);
  for (std::size_t i = 0; i < n; ++i) {
    oscs[i].w = w[i];
    oscs[i].sin_w = s[i];
    oscs[i].cos_w = c[i];
  }
}

// The controls' ticks and the stages of a tick, each called once from control() and folded
// into it.

[[gnu::always_inline]] inline void Wander::tick(double dt) {
  verra::SplitMix64 g(rng);
  const double s = amount;
  // These three walk with a 0.25 s time constant (4·dt of decay, √(8·dt) of noise), the same form
  // as walk().
  vib_rate += -4.0 * dt * vib_rate + std::sqrt(8.0 * dt) * s * g.near_normal();
  vib_depth += -4.0 * dt * vib_depth + std::sqrt(8.0 * dt) * s * g.near_normal();
  bend += -4.0 * dt * bend + std::sqrt(8.0 * dt) * s * g.near_normal();
  walk(held, dt, held_time, s, g);
  // Level wander runs only when held_level_db is positive; level_smooth follows level with a
  // per-tick coefficient of 2·dt/held_time, capped at 1.
  if (held_level_db > 0.0) {
    walk(level, dt, held_time, s, g);
    level_smooth += std::min(2.0 * dt / held_time, 1.0) * (level - level_smooth);
  }
  // The generator runs on a copy whose state is stored back, so the sequence continues on the next
  // tick.
  rng = g.state();
}

[[gnu::always_inline]] inline bool Bend::tick(double dt) {
  if (hold != 0) {
    // While hold counts down by 32 frames per tick the spring stays still, and wobble is reported
    // only on the tick that ends the hold.
    const bool wobble_on = hold <= kTick;
    hold = hold > kTick ? hold - kTick : 0;
    return wobble_on;
  }
  // A damped spring pulls cents toward target; speed is updated first, and cents then moves by the
  // new speed.
  speed += ((target - cents) * (omega * omega) - 2.0 * damping * omega * speed) * dt;
  cents += speed * dt;
  return true;
}

[[gnu::always_inline]] inline double Vibrato::tick_up(uint64_t age, double sr, double dt,
                                                      const Wander& w) {
  if (!(depth > 0.0)) return 0.0;
  const double t = static_cast<double>(age) / sr;
  // x ramps from 0 to 1 over ramp seconds after onset; a ramp of 0 gives an instant step, because
  // the division yields infinity or NaN, which clamp to 1 or 0.
  double x = clamp_nan0((t - onset) / ramp, 0.0, 1.0);
  if (smooth) x = (3.0 - 2.0 * x) * x * x;
  const double d = depth * std::clamp(1.0 + 0.32 * w.vib_depth, 0.2, 1.8) * depth_scale * x * 0.5;
  // 1 − cos is never negative, so this vibrato only raises pitch, by 0 to 2·d; its phase moves
  // only from onset on.
  const double up = (1.0 - std::cos(kTwoPi * phase)) * d;
  if (t >= onset) phase += std::clamp(1.0 + 0.27 * w.vib_rate, 0.4, 1.6) * rate * dt;
  return up;
}

[[gnu::always_inline]] inline double Vibrato::tick_down(uint64_t age, double sr, double dt) {
  // The downward vibrato fades in over a quarter second from down_start and is subtracted from
  // pitch.
  const double r = std::min(static_cast<double>(age - down_start) / sr * 4.0, 1.0);
  const double d2 = (1.0 - std::cos(kTwoPi * down_phase)) * down_depth * r * 0.5;
  down_phase += rate * down_rate_scale * dt;
  return d2;
}

[[gnu::always_inline]] inline Slide::Now Slide::tick() {
  Now now;
  if (pos < len) {
    const double x = static_cast<double>(pos) / static_cast<double>(len);
    // The offset is rounded to whole semitones, so the slide steps fret by fret from semitones
    // down to 0 along a smoothstep: semitones 5 at x = 0.5 gives 2.5, which rounds to 3, or 300
    // cents. While the slide runs, 2.3 is added to every oscillator's decay.
    now.cents = verra::round_half_away((1.0 - (3.0 - 2.0 * x) * (x * x)) * semitones) * 100.0;
    now.decay = 2.3;
  }
  pos += kTick;
  return now;
}

[[gnu::always_inline]] inline void Glide::tick(double sr) {
  const double gexp = -32.0 * rate / sr;
  if (!same_bits(gexp, exp)) {
    exp = gexp;
    factor = std::exp(gexp);
  }
  amount *= factor;
}

[[gnu::always_inline]] inline void Voice::release_when_due() {
  // A release_at of 0 means no release is pending; flooring release at 1 ms keeps the damping
  // finite, and max keeps any stronger damping already set.
  if (release_at != 0 && release_at <= age) {
    release_at = 0;
    released = true;
    pedal_held = false;
    damping = std::max(damping, verra::DECAY_60DB / std::max(release, 0.001));
  }
}

void Voice::control(double sr) {
  const double dt = static_cast<double>(kTick) / sr;
  const bool was_dirty = dirty;
  dirty = false;

  // Wander stops once the voice is released and has neither vibrato nor a bend target left to
  // colour.
  if (wander.amount > 0.0 && !(released && vibrato.depth <= 0.0 && bend.target == 0.0))
    wander.tick(dt);
  const bool wobble_on = bend.tick(dt);
  if (bend.target_at != 0 && bend.target_at <= age) {
    bend.target = bend.target_next;
    bend.target_at = 0;
  }
  release_when_due();
  const double wobble = wobble_on ? std::fabs(bend.cents) * wander.bend * 4.2 / 110.0 : 0.0;

  double vib = vibrato.tick_up(age, sr, dt, wander);
  double p = wobble + vib + wander.held_cents * wander.held;
  if (vibrato.down_on(age)) {
    const double d2 = vibrato.tick_down(age, sr, dt);
    p -= d2;
    vib -= d2;
  }
  const Slide::Now slid = slide.tick();

  const double pexp = (p + bend.cents + slid.cents) / 1200.0;
  if (!same_bits(pexp, pitch_exp)) {
    pitch_exp = pexp;
    pitch_ratio = std::exp2(pexp);
  }

  // Level ramps over the next 32 samples.
  const double level_db = -0.035 * vib +
                          1.224744871391589 * wander.held_level_db * wander.level_smooth -
                          0.005 * bend.cents;
  // The per-sample log-gain step that reaches the new level over 32 samples, with ln10/20 turning
  // dB into natural log; a rise of 0.64 dB gives about 0.0023 per sample.
  const double dlev = level_db != prev_level_db
                          ? (level_db - prev_level_db) * std::numbers::ln10 / 20.0 / 32.0
                          : 0.0;
  prev_level_db = level_db;
  // Bending also brightens, by 0.005 dB per cent of bend change, spread over the tick the same way
  // and weighted around 2 kHz in make_steps.
  const double dbend = bend.cents != prev_bend
                           ? (bend.cents - prev_bend) * 0.005 * std::numbers::ln10 / 20.0 / 32.0
                           : 0.0;
  prev_bend = bend.cents;

  const double wscale = pitch_ratio * (1.0 + glide.amount);
  const bool mid = mid_damping > 0.0 && static_cast<double>(age) >= 0.1 * sr;
  const StepInputs in{wscale, dlev, damping, slid.decay, dbend, sr, mid_damping, mid, key};
  // The old steps are reused only when they are valid, nothing was added, and every input matches
  // bit for bit; a steady level gives dlev 0 on each tick and so allows reuse, while the tick
  // after a level change does not.
  const bool reuse =
      steps_valid_ && !was_dirty && coefs.size() == oscs.size() && in.same_as(last_steps_);
  last_steps_ = in;
  steps_valid_ = true;

  // Pruning runs first so that steps are built only for surviving oscillators; with reuse, coefs
  // are compacted alongside them.
  prune(reuse);
  if (!reuse) make_steps(wscale, dlev, slid.decay, dbend, mid, sr);
  glide.tick(sr);
}

// Pruning: the kept steps move with their oscillators.
[[gnu::always_inline]] inline void Voice::prune(bool reuse) {
  const double thr = 1e-6 * reference;
  const double thr2 = thr * thr;
  // The AVX2 call returns how many leading oscillators are surely kept, and the loop starts after
  // them.
  std::size_t kept =
      verra::use_avx2() ? oscs::surely_kept_avx2(oscs.data(), oscs.size(), thr2 * 1.000000001) : 0;
  for (std::size_t i = kept; i < oscs.size(); ++i) {
    const Osc& o = oscs[i];
    const double m2 = o.re * o.re + o.im * o.im;
    bool drop;
    // Squared comparisons with a tiny margin settle nearly every case, and only values on the
    // boundary use hypot, so the result matches comparing the true magnitude with thr.
    if (m2 > thr2 * 1.000000001) drop = false;
    else if (m2 < thr2 * 0.999999999) drop = true;
    else drop = std::hypot(o.re, o.im) < thr;
    if (drop) continue;
    if (kept != i) {
      oscs[kept] = o;
      if (reuse) coefs[kept] = coefs[i];
    }
    ++kept;
  }
  oscs.resize(kept);
  if (reuse) coefs.resize(kept);
}

[[gnu::always_inline]] inline void Voice::make_steps(double wscale, double dlev, double slide_decay,
                                                     double dbend, bool mid, double sr) {
  // Steps.
  const double f_key = mid ? 440.0 * std::exp2((static_cast<double>(key) - 69.0) / 12.0) : 0.0;
  update_angles(wscale, sr);
  // Without band damping or bend brightening the log gains are worked out four at a time,
  // in the room after the angles, sines and cosines.
  const bool plain = !mid && dbend == 0.0 && verra::use_avx2();
  double* gains = angles_.data() + 3 * oscs.size();
  if (plain) {
    oscs::log_gains_avx2(oscs.data(), oscs.size(), dlev, damping, slide_decay, sr, gains);
    // Every kept step is written over; growing stays within the reserved capacity.
    coefs.resize(oscs.size());
    oscs::steps_avx2(oscs.data(), oscs.size(), gains, coefs.data());
  } else {
    coefs.clear();
  }
  for (std::size_t i = 0; !plain && i < oscs.size(); ++i) {
    Osc& o = oscs[i];
    double bd = 0.0;
    if (mid) {
      // Band damping applies to partials above the key's frequency, rising to full at 1.3 times
      // it, weighted fully within an octave of 400 Hz and gone beyond 1.5 octaves.
      const double h = std::clamp((o.freq / f_key - 1.0) / 0.3, 0.0, 1.0);
      bd = mid_damping * h * band_weight(std::fabs(std::log2(o.freq / 400.0)));
    }
    const double b2 =
        dbend != 0.0 ? dbend * band_weight(std::fabs(std::log2(o.freq / 2000.0))) : 0.0;
    // The natural log of the per-sample gain: the level slope, minus all decay rates per sample,
    // plus the brightening.
    const double e = dlev - (o.decay + damping + bd + slide_decay) / sr + b2;
    if (!same_bits(e, o.log_gain)) {
      o.log_gain = e;
      o.gain = oscs::gain_of(e);
    }
    // Each sample the phasor is multiplied by gain·e^{iw}, which this pair holds.
    coefs.push_back(Coef{o.gain * o.cos_w, o.gain * o.sin_w});
  }
}

namespace {

// Gathers `count` (at most N) phasors and steps from the oscillators, runs a kernel and writes
// the phasors back.
template <std::size_t N, typename Kernel>
inline void run_group(Osc* o, const Coef* c, double* out, std::size_t n, Kernel kernel,
                      std::size_t count = N) {
  double re[N], im[N], a[N], b[N];
  for (std::size_t l = 0; l < count; ++l) {
    re[l] = o[l].re;
    im[l] = o[l].im;
    a[l] = c[l].a;
    b[l] = c[l].b;
  }
  // The kernel advances the gathered phasors by n samples using their steps and writes into out,
  // and the new phasors are copied back.
  kernel(re, im, a, b, out, n);
  for (std::size_t l = 0; l < count; ++l) {
    o[l].re = re[l];
    o[l].im = im[l];
  }
}

}  // namespace

void Voice::render_chunk(double* out, std::size_t n) {
  const std::size_t count = active();
  const bool avx2 = verra::use_avx2();
  Osc* o = oscs.data();
  const Coef* c = coefs.data();
  std::size_t j = 0;
  if (avx2)
    for (; j + 16 <= count; j += 16) run_group<16>(o + j, c + j, out, n, &oscs::quads4_avx2);
  for (; j + 8 <= count; j += 8)
    run_group<8>(o + j, c + j, out, n, avx2 ? &oscs::quads2_avx2 : &oscs::quads2_portable);
  if (j + 4 <= count) {
    run_group<4>(o + j, c + j, out, n, avx2 ? &oscs::quad_avx2 : &oscs::quad_portable);
    j += 4;
  }
  // With AVX2 the last one to three oscillators go through a single tail call; otherwise each is
  // stepped alone.
  if (avx2 && j < count) {
    const std::size_t left = count - j;
    run_group<3>(
        o + j, c + j, out, n,
        [left](double* re, double* im, const double* a, const double* b, double* to,
               std::size_t len) { oscs::tail_avx2(re, im, a, b, left, to, len); },
        left);
    return;
  }
  for (; j < count; ++j) oscs::single(o[j].re, o[j].im, c[j].a, c[j].b, out, n);
}

void Voice::render_whole(std::span<double> out, double sr) {
  std::size_t pos = 0;
  while (pos < out.size()) {
    // Chunks stop at tick boundaries so that control() runs every 32 frames: from age 40 with 100
    // frames, the first chunk is 24 frames, then control() runs at age 64.
    const std::size_t n = std::min(out.size() - pos, kTick - static_cast<std::size_t>(age % kTick));
    if (age % kTick == 0 || dirty) control(sr);
    render_chunk(out.data() + pos, n);
    age += n;
    pos += n;
  }
}

}  // namespace fretverra_core::stream::strings
