/*
 * Turns a note recipe and the facts of its strike into a playable Voice. voice_of works in a fixed
 * order: stamp the strike, build and place the oscillators, apply the regulation and velocity
 * gains, set up strands, noise and attack lists, then fill in the envelope lengths and pan gains.
 * The regulation gain comes from a per-key level law when the host has one covering the key, and
 * from the body-response balance otherwise; a harmonic uses its open note as reference. The
 * velocity gain is returned separately, because noise, knock and attack lists are scaled by it but
 * not by the regulation gain. The two make_voice overloads differ only in whether the recipe's
 * attack lists and stream may be taken rather than copied.
 */
#include "piano/stream/synth/voice_make.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/convert.h"
#include "base/db.h"
#include "base/random.h"
#include "piano/tables/attack.h"

namespace ivorykit::stream::synth {

namespace {

constexpr double PI = std::numbers::pi;

// Seconds to samples: truncated, saturated at 0 and the largest count.
std::uint64_t samples(double seconds, double rate) {
  return verra::sat_cast<std::uint64_t>(seconds * rate);
}

// Unlike samples, this rounds to the nearest count before saturating.
std::uint64_t rounded_samples(double seconds, double rate) {
  return verra::round_sat<std::uint64_t>(seconds * rate);
}

double clamped_gain(double g, double regulation) {
  // The gain is clamped to [0.4, 2.5] before it is raised to the regulation power. Regulation 0
  // gives 1, and regulation 0.5 turns g = 3 into 2.5^0.5 ≈ 1.58.
  return std::pow(std::clamp(g, 0.4, 2.5), regulation);
}

}  // namespace

double law_gain(const LawLevels& levels, std::uint8_t v, double early_db, double regulation) {
  constexpr std::array<double, 5> vel{20.0, 45.0, 70.0, 95.0, 120.0};
  // Picks the velocity segment [vel[j], vel[j+1]]. levels must hold five entries, because j + 1
  // reaches 4.
  const std::size_t j = v > 94 ? 3 : v > 69 ? 2 : v >= 45 ? 1 : 0;
  // t may extrapolate past the segment. For example, v = 100 gives j = 3 and t = 0.2; v = 127
  // gives t = 1.28; v = 0 gives −0.8, which is clamped to −0.5.
  const double t = std::clamp((static_cast<double>(v) - vel[j]) / (vel[j + 1] - vel[j]), -0.5, 1.5);
  const double target = levels[j] + (levels[j + 1] - levels[j]) * t;
  // The interpolated level, less the early level, is taken in dB.
  return clamped_gain(verra::db_to_gain(target - early_db), regulation);
}

double body_balance(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                    std::span<const Triple> triples, double regulation) {
  using C = std::complex<double>;
  const auto& pw = body.full_power;
  double sd = 0.0, sb = 0.0;
  const std::size_t n = std::min(partials.size(), triples.size());
  for (std::size_t i = 0; i < n; ++i) {
    const model::Partial& p = partials[i];
    // Interpolates the body response linearly between bins b and b+1. Partials whose bin pair
    // falls outside any of the three arrays are skipped.
    const double x = p.freq / body.bin_hz;
    const std::size_t b = verra::sat_cast<std::size_t>(x);
    if (b + 1 >= pw.size() || b + 1 >= body.full_left.size() || b + 1 >= body.full_right.size())
      continue;
    const double t = x - static_cast<double>(b);
    auto at = [&](const std::vector<regulate::cf32>& xs) {
      return C(xs[b]) * (1.0 - t) + C(xs[b + 1]) * t;
    };
    const double power = static_cast<double>(pw[b]) * (1.0 - t) + static_cast<double>(pw[b + 1]) * t;
    // This weight is amp²·(1 − e^(−decay))/decay. It tends to amp² as decay approaches 0, which
    // the 1e-9 floor guards, and is about 0.632·amp² at decay 1.
    const double e = p.amp * p.amp * (1.0 - std::exp(-p.decay)) / std::max(p.decay, 1e-9);
    const double fl = triples[i].f, g = triples[i].g, h = triples[i].h;
    const C c((fl + g) / 4.0, h / 4.0);
    // sd sums each partial's level without the body's coloration, and sb sums it through the left
    // and right body responses. The gain √(sd/sb) brings the body path to the same total.
    sd += e * (power * std::norm(c) + (fl * fl + g * g + h * h) / 2.0);
    sb += e * (std::norm(fl + c * at(body.full_left)) + std::norm(C(g, h) + c * at(body.full_right))) /
          2.0;
  }
  // If either sum is empty, for example when no partial lands inside the response, the balance is
  // 1 before clamping.
  const double g = sd > 0.0 && sb > 0.0 ? std::sqrt(sd / sb) : 1.0;
  return clamped_gain(g, regulation);
}

std::vector<StrandLink> strand_links(const strands::Strands& st, std::size_t k, double f0,
                                     std::uint64_t note_seed) {
  std::vector<StrandLink> links;
  const double lambda = st.amount;
  // A zero link amount leaves the strands unlinked.
  if (lambda == 0.0) return links;
  const std::size_t kc = std::min<std::size_t>(k, strands::KEYS - 1);
  std::array<strands::Point, STRANDS> pts;
  for (std::size_t j = 0; j < STRANDS; ++j) pts[j] = st.point(k, j);
  const auto [t0, t1] = st.key_turns[kc];
  const double m = st.key_variation;
  verra::SplitMix64 draw(note_seed ^ 0x9e3779b9281bbff5ULL);
  const double u = draw.uniform();
  // Rates scale with pitch. For example, f0 = 4186 gives s = 16^0.25 = 2, and the result is
  // clamped to [0.4, 2.2].
  const double s = std::clamp(std::pow(f0 / 261.6, 0.25), 0.4, 2.2);
  const double q = std::max((t1 - 1.0) * m + 1.0, 0.4) * s;
  // theta adds a per-note random offset of up to ±0.2π before key variation scales it.
  const double theta = ((u - 0.5) * 0.4 * PI + t0) * m;
  std::array<std::array<bool, STRANDS>, STRANDS> linked{};
  auto dist = [&](std::size_t i, std::size_t j) {
    return std::hypot(pts[i].x - pts[j].x, pts[i].y - pts[j].y);
  };
  for (std::size_t i = 0; i < STRANDS; ++i) {
    std::array<std::size_t, STRANDS - 1> order;
    std::size_t c = 0;
    for (std::size_t j = 0; j < STRANDS; ++j)
      if (j != i) order[c++] = j;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return dist(i, x) < dist(i, y); });
    // Each strand tries its two nearest neighbours, ties kept in index order.
    for (std::size_t nth = 0; nth < 2; ++nth) {
      const std::size_t j = order[nth];
      const double d = dist(i, j);
      // Pairs farther apart than 0.5 (or at a NaN distance) are skipped. The linked matrix stops a
      // pair found from both ends from being added twice.
      if (!(d <= 0.5) || linked[i][j]) continue;
      linked[i][j] = linked[j][i] = true;
      const std::size_t a = std::min(i, j), b = std::max(i, j);
      // Coupling falls with distance: e = 1 at d = 0 and about 0.135 at d = 0.5. Exchange depth is
      // capped at 0.85 and level depth at 0.5.
      const double e = std::exp(-4.0 * d);
      const double nn = 0.4 + 0.3 * (std::hypot(pts[a].x, pts[a].y) + std::hypot(pts[b].x, pts[b].y));
      const double pa = std::atan2(pts[a].y, pts[a].x), pb = std::atan2(pts[b].y, pts[b].x);
      StrandLink l;
      l.a = static_cast<std::uint8_t>(a);
      l.b = static_cast<std::uint8_t>(b);
      l.exchange_depth = std::min(1.6 * lambda * e * nn, 0.85);
      l.exchange_rate = (0.9 * e + 0.12) * q;
      l.exchange_phase = (pa + pb) / 2.0 + theta;
      l.pitch_depth = 3.0 * lambda * e * nn;
      l.level_depth = std::min(0.15 * lambda * e * nn, 0.5);
      l.sway_rate = (3.5 * e + 1.2) * q;
      l.sway_phase = 2.0 * pa + pb + 1.7 * theta;
      links.push_back(l);
    }
  }
  return links;
}

// Unlike the note model's own onset rule, the voice's onsets do not depend on the link amount.
std::array<std::pair<double, double>, STRANDS> strand_onsets(const strands::Strands& st,
                                                             std::size_t k, double f0) {
  std::array<std::pair<double, double>, STRANDS> out;
  const double c = st.motion_amount;
  // With no motion amount every strand gets amplitude 0 and a 0.1 s time.
  if (c == 0.0) {
    out.fill({0.0, 0.1});
    return out;
  }
  const std::size_t kc = std::min<std::size_t>(k, strands::KEYS - 1);
  const double m = st.key_variation;
  // Lower notes take longer: time = (261.6/f0)^0.3, clamped to [0.4, 2.5].
  const double time = std::clamp(std::pow(261.6 / f0, 0.3), 0.4, 2.5);
  for (std::size_t s = 0; s < STRANDS; ++s) {
    const double x = std::clamp(st.key_motion[kc][s] * m + st.motion[s], -1.0, 1.0);
    // Negative motion is scaled to 0.9, and the amplitude is then clamped to [−0.9, 2].
    const double y = x > 0.0 ? x : 0.9 * x;
    out[s] = {std::clamp(y * c, -0.9, 2.0), st.motion_time[s] * time};
  }
  return out;
}

Osc osc_of(const model::Partial& p, const Triple& t, float share, std::uint8_t strand,
           double rate) {
  Osc o;
  // The starting phasor is amp·e^(iφ). free and damped are the per-sample multipliers without and
  // with the damper, e^(−decay/rate) or e^(−(decay+damp)/rate) times e^(iw). At 440 Hz and 48 kHz,
  // w ≈ 0.0576 rad per sample.
  o.re = p.amp * std::cos(p.phase);
  o.im = p.amp * std::sin(p.phase);
  const double w = 2.0 * PI * p.freq / rate;
  const Complex turn{std::cos(w), std::sin(w)};
  const double free = std::exp(-p.decay / rate);
  const double damped = std::exp(-(p.decay + p.damp) / rate);
  o.free = {free * turn.real(), free * turn.imag()};
  o.damped = {damped * turn.real(), damped * turn.imag()};
  o.blend = -p.damp / rate;
  o.left = t.f;
  o.right = t.g;
  o.quad = t.h;
  // less is the part of the partial its share leaves out; share 1 gives 0.
  o.less = 1.0f - share;
  o.strand = strand;
  return o;
}

namespace {

// The level gain of a strike (1 without a body response).
double regulation_gain(const VoiceHost& host, const model::NoteSpec& note, const Placement& where,
                       const StrikeFacts& s) {
  // Without a body response the level is left as it is.
  if (host.body == nullptr) return 1.0;
  const model::Model& m = *host.model;
  std::optional<model::NoteSpec> ref;
  std::optional<Placement> ref_where;
  std::size_t kr = s.key;
  if (s.harmonic) {
    const Harmonic& h = *s.harmonic;
    ref = m.note_partials(h.open_note, s.velocity, s.una_corda, host.quality, s.note_seed,
                         model::PluckChoice{{h.string, 0}}, 1);
    // A harmonic is levelled by its open note's recipe. Its key is open_note − 21, clamped to [0,
    // 87], so open note 40 gives key 19.
    kr = std::min<std::size_t>(h.open_note >= 21 ? h.open_note - 21u : 0u, 87);
    ref_where = host.place(kr, *ref);
  }
  if (host.law != nullptr && kr < host.law->size()) {
    double early = 0.0;
    if (ref) {
      early = host.early_level(*ref, *ref_where);
    } else if (s.una_corda) {
      // Under una corda the early level is measured on the same key's plain recipe, rebuilt with
      // the 21 offset added back to the key.
      const model::NoteSpec plain =
          m.note_partials(static_cast<std::uint8_t>(s.key + 21), s.velocity, false, host.quality,
                          s.note_seed, std::nullopt, 1);
      early = host.early_level(plain, host.place(s.key, plain));
    } else {
      early = host.early_level(note, where);
    }
    return law_gain((*host.law)[kr], s.velocity, early, host.regulation);
  }
  // Without a law covering the key, the body balance is used, on the reference recipe when there
  // is one.
  if (ref) return body_balance(*host.body, ref->partials, ref_where->triples, host.regulation);
  return body_balance(*host.body, note.partials, where.triples, host.regulation);
}

}  // namespace

namespace {

// Oscillators, placed, with the level and velocity gains; the velocity gain returned.
double placed_partials(Voice& v, const VoiceHost& host, const model::NoteSpec& note,
                       const StrikeFacts& s) {
  const double r = host.rate;
  const std::size_t k = s.key;
  Placement where = host.place(k, note);
  const std::size_t n = note.partials.size();
  // Placement must supply a triple and a share for every partial; otherwise the process stops.
  if (where.triples.size() < n || where.shares.size() < n) std::abort();  // one per partial
  if (host.oscs != nullptr) v.partials = host.oscs->take_empty(n);
  v.partials.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Partials beyond strand_of belong to no strand.
    const std::uint8_t strand = i < note.strand_of.size() ? note.strand_of[i] : model::NO_STRAND;
    v.partials.push_back(osc_of(note.partials[i], where.triples[i], where.shares[i], strand, r));
  }

  // Level and velocity gains.
  where.made = v.partials;
  const double g = regulation_gain(host, note, where, s);
  // The velocity gain table is indexed at velocity clamped to 127; without a table, the gain is 1.
  const double gv = host.velocity_gains != nullptr
                        ? (*host.velocity_gains)[std::min<std::size_t>(s.velocity, 127)]
                        : 1.0;
  for (Osc& o : v.partials) {
    o.re = o.re * g * gv;
    o.im = o.im * g * gv;
  }
  return gv;
}

// Strands: their onsets and links, the voice's kind, and a wandering voice's depths and poles.
void strands_of(Voice& v, const VoiceHost& host, const model::NoteSpec& note, const StrikeFacts& s,
                double f0) {
  const double r = host.rate;
  const std::size_t k = s.key;
  const std::size_t n = v.partials.size();
  const strands::Strands& st = host.model->strands;
  v.onsets = strand_onsets(st, k, f0);
  // There are strands if the links have an amount or any onset moves. Wander, set by a rattle or
  // any grain, takes priority over plain strands.
  bool has_strands = st.amount != 0.0;
  for (const auto& [a, tau] : v.onsets) has_strands = has_strands || a != 0.0;
  bool wander = host.rattle != 0.0;
  for (double grain : st.grain) wander = wander || grain != 0.0;
  v.kind = wander ? KIND_WANDER : has_strands ? KIND_STRANDS : KIND_PLAIN;
  if (has_strands) v.links = strand_links(st, k, f0, s.note_seed);
  v.refs.fill(1.0);
  v.targets.fill(1.0);
  v.motions.fill(Complex{1.0, 0.0});
  // Walking backwards leaves each strand's frequency at its lowest-index partial. Strands with no
  // partial keep the value they had.
  for (std::size_t i = n; i-- > 0;) {
    const std::uint8_t strand = v.partials[i].strand;
    if (strand < STRANDS) v.strand_hz[strand] = note.partials[i].freq;
  }
  if (v.kind == KIND_WANDER) {
    const double vel = static_cast<double>(s.velocity) / 127.0;
    for (std::size_t j = 0; j < STRANDS; ++j) {
      v.level_depth[j] = 0.05 * st.grain[j];
      v.cents_depth[j] = st.grain[j];
    }
    v.rattle_level = 0.35 * host.rattle * vel;
    v.rattle_cents = 8.0 * host.rattle * vel;
    // The poles depend only on the rate. At 48 kHz, a ≈ 0.669 and b ≈ 0.0685, giving rattle_scale
    // ≈ 1.071.
    const double a = std::exp(-12.0 * PI * 512.0 / r);
    const double b = std::exp(-80.0 * PI * 512.0 / r);
    v.wander_pole = a;
    v.jolt_pole = b;
    v.wander_scale = std::sqrt(std::pow(1.0 - a * a, 3.0) / ((1.0 + a * a) * std::pow(1.0 - a, 4.0)));
    v.rattle_scale = std::sqrt((1.0 + b) / (1.0 - b));
    v.rng = s.note_seed ^ 0x9e3779b925049c15ULL;
  }
}

// The attack lists at velocity gain gv: the recipe's own, scaled in place, when `owned` lends
// them; else copies. Of lists that a stream still fills, only the samples it has finished are
// scaled here; the stream, which the voice takes over (or a copy of it), scales the rest.
void attack_lists(Voice& v, const model::NoteSpec& note, model::NoteSpec* owned, double gv) {
  // With no stream, the whole of each list is scaled.
  std::size_t scaled = std::numeric_limits<std::size_t>::max();
  if (note.attack_stream) {
    scaled = note.attack_stream->finished();
    // The voice takes the recipe's stream when it is owned, and otherwise a copy of it. Either
    // way, its gain is gv for the samples it has yet to finish.
    v.attack_stream = owned != nullptr
                          ? std::move(owned->attack_stream)
                          : std::make_shared<residual::AttackStream>(*note.attack_stream);
    v.attack_stream->gain = gv;
  }
  for (auto [from, to] : {std::pair{&note.attack_left, &v.attack_left},
                          std::pair{&note.attack_right, &v.attack_right}}) {
    if (!*from) continue;
    const std::vector<float>& src = **from;
    // n was set from the source list before any move, and when the recipe is owned, that list and
    // mine are the same.
    const std::size_t n = std::min(scaled, src.size());
    if (owned != nullptr) {
      // The recipe's own list, scaled in place (x·1 is x), not a copy.
      auto& mine = from == &note.attack_left ? owned->attack_left : owned->attack_right;
      if (gv != 1.0)
        for (std::size_t i = 0; i < n; ++i)
          (*mine)[i] = static_cast<float>(static_cast<double>((*mine)[i]) * gv);
      *to = std::move(*mine);
      // The moved-from list is reset, so the recipe no longer holds it.
      mine.reset();
    } else {
      to->assign(src.begin(), src.end());  // x·1 is x
      if (gv != 1.0)
        for (std::size_t i = 0; i < n; ++i)
          (*to)[i] = static_cast<float>(static_cast<double>(src[i]) * gv);
    }
  }
}

// The voice of a recipe; `owned` is the recipe itself when its attack lists may be taken.
Voice voice_of(const VoiceHost& host, const model::NoteSpec& note, const StrikeFacts& s,
               model::NoteSpec* owned) {
  const double r = host.rate;
  const model::Model& m = *host.model;
  const std::size_t k = s.key;
  // The fundamental is looked up at the key clamped to the strand table's last key.
  const double f0 = m.fundamental(std::min<std::size_t>(k, strands::KEYS - 1));
  Voice v;
  v.string = s.pluck ? std::optional<std::size_t>(s.pluck->first) : std::nullopt;
  v.key = k;
  stamp_strike(v, s);

  // Oscillators, placed; level and velocity gains.
  const double gv = placed_partials(v, host, note, s);

  // Strands.
  strands_of(v, host, note, s, f0);

  // Noise.
  if (note.noise) {
    v.has_noise = true;
    // The noise attack is at least 0.4 ms (19.2 samples at 48 kHz) and never below one sample. The
    // noise runs for 8 noise times.
    const double attack =
        std::max(std::max(0.6 * note.attack_time + 0.7 * note.onset_time, 0.0004) * r, 1.0);
    v.noise =
        Noise::band(note.noise_cutoff, r, s.note_seed ^ 0x9e3779b9d830bccbULL, *note.noise * gv,
                    note.noise_time, attack, samples(8.0 * note.noise_time, r));
  }

  // Attack, envelope, knock and transient.
  attack_lists(v, note, owned, gv);
  v.fade_in_len = samples(note.attack_time, r);
  // A note without onset time gets no rise.
  v.rise_len = note.onset_time > 0.0 ? samples(7.0 * note.onset_time, r) : 0;
  v.rise_tau = note.onset_time * r;
  v.knock_amp = note.knock_level * gv;
  // The knock lasts at least 2 samples, the transient at least 1, and the transient's time
  // constant is at least 1 sample.
  v.knock_len = std::max<std::uint64_t>(rounded_samples(note.knock_time, r), 2);
  v.transient_len = std::max<std::uint64_t>(rounded_samples(note.rise_time, r), 1);
  v.transient_tau = std::max(note.impact_time * r, 1.0);
  // Voices are capped at 60 seconds, which is 2,880,000 samples at 48 kHz.
  v.max_age = samples(60.0, r);
  v.damper_strength = static_cast<float>(std::clamp(note.damper, 0.0, 1.0));
  v.transient_send = static_cast<float>(note.impact_level);
  // The pan keeps gain_left² + gain_right² = 2. For example, pan −0.5 gives (√2, 0), pan 0 gives
  // (1, 1), and pan 0.5 gives (0, √2).
  const double theta = (note.pan + 0.5) * PI / 2.0;
  v.gain_left = static_cast<float>(std::sqrt(2.0) * std::cos(theta));
  v.gain_right = static_cast<float>(std::sqrt(2.0) * std::sin(theta));
  v.stereo = host.stereo;
  // has_less is set when any oscillator's share was below 1.
  v.has_less = std::any_of(v.partials.begin(), v.partials.end(),
                           [](const Osc& o) { return o.less != 0.0f; });
  return v;
}

}  // namespace

void stamp_strike(Voice& v, const StrikeFacts& s) {
  v.start = s.frame;
  // The drive depth is the pedal's opening, 1 minus the damper amount at the strike.
  v.drive_depth = static_cast<float>(1.0 - s.damper_amount);
}

Voice make_voice(const VoiceHost& host, const model::NoteSpec& note, const StrikeFacts& s) {
  // The recipe is borrowed, so its attack lists and stream are copied.
  return voice_of(host, note, s, nullptr);
}

Voice make_voice(const VoiceHost& host, model::NoteSpec&& note, const StrikeFacts& s) {
  // The recipe is passed as its own owner, so its attack lists and stream move into the voice.
  return voice_of(host, note, s, &note);
}

}  // namespace ivorykit::stream::synth
