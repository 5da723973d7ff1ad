// Starting a note: legato on a sounding string, or the string and fret chosen, the stroke
// shaped, what the string played stopped, the incidental noises, sympathetic strings, and the
// new voice.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/convert.h"
#include "base/db.h"
#include "base/random.h"
#include "base/sort_in_place.h"
#include "engine/stream/strings/articulations.h"
#include "engine/stream/strings/string_engine.h"

namespace fretverra_core::stream::strings {

namespace {

using midi::Art;

// DECAY_60DB / 0.02: silent within 20 ms.
constexpr double kCut = 345.35;

// Near-normal draws: unclamped, clamped to ±2, and scaled by a spread and clamped to ±2 spreads.
double n0(verra::SplitMix64& g) { return g.near_normal(); }
// Clamping to ±2 keeps rare near-normal tails out of the stroke and place variations.
double n2(verra::SplitMix64& g) { return std::clamp(g.near_normal(), -2.0, 2.0); }
// With s = 0.5 the draw is scaled by 0.5 and clamped to ±1.
double ns(double s, verra::SplitMix64& g) {
  return std::clamp(s * g.near_normal(), -2.0 * s, 2.0 * s);
}

// Without velocity gains the partials are left as they are. `velocity % 128` keeps the index
// inside the table.
void scale_partials(pluck::Pluck& p, const std::optional<std::array<float, 128>>& gain,
                    uint8_t velocity) {
  if (!gain) return;
  const double g = (*gain)[velocity % 128];
  for (pluck::Partial& q : p.partials) q.amp *= g;
}

// The natural harmonic a key sounds on some string: (string, harmonic number), if any.
std::optional<std::pair<std::size_t, unsigned>> natural_harmonic(const pluck::Strings& s,
                                                                 uint8_t key) {
  // Semitones above an open string and the harmonic they sound: octave = 2, 19 = 3, 24 = 4, 28 =
  // 5, 31 = 6. Lower harmonics are tried first on every string. With open strings 40 and 45, key
  // 64 finds 45 + 19 (string 1, harmonic 3) before 40 + 24.
  static constexpr std::pair<int, unsigned> kSteps[] = {
      {12, 2}, {19, 3}, {24, 4}, {28, 5}, {31, 6}};
  for (const auto& [up, n] : kSteps) {
    for (std::size_t i = 0; i < s.open.size(); ++i) {
      if (static_cast<int>(key) == s.open[i] + up) return std::make_pair(i, n);
    }
  }
  return std::nullopt;
}

}  // namespace

// Order matters. A legato articulation is tried first, and when no sounding string takes it, the
// note starts normally with the same articulation. Strummed strikes never go legato.
void StringEngine::play_on(uint8_t K, uint8_t v, uint8_t art, uint8_t amount,
                           std::optional<std::pair<std::size_t, double>> strike, uint16_t time_ms) {
  const pluck::Setup& S = setup_for(K);
  const double a = amount / 127.0;

  // Legato: hammer-on, pull-off or slide on the string that sounds.
  const bool legato_art =
      art == Art::HAMMER_ON || art == Art::PULL_OFF || art == Art::SLIDE || art == Art::SLIDE_AUTO;
  if (!strike && legato_art && play_legato(S, K, v, art, a)) return;

  // String choice.
  const StringPick pick = pick_string(S, K, art, strike);
  const std::size_t string = pick.string;
  const bool found_harmonic = pick.harmonic >= 2;
  // The fret is relative to the chosen string's open key; for a natural harmonic it is nonzero,
  // but the voice is still marked unfretted.
  const int fret = static_cast<int>(K) - S.strings.open[string];

  // The stroke.
  const uint8_t stroke_art = found_harmonic || art != Art::HARMONIC ? art : Art::PLUCK;
  pluck::Stroke stroke = stroke_for(stroke_art, amount, pick.harmonic, pick.harmonic_key);
  stroke.level += strike ? strike->second : 0.0;
  vary_stroke(S, stroke);

  // What the string (or, on a keyboard, the key) played stops.
  stop_played(K, string, strike.has_value());

  // The pluck.
  pluck::Pluck& P = pluck_;
  S.pluck_into(K, v, string, rate, stroke, P);
  scale_partials(P, velocity_gain, v);
  // A is the largest partial magnitude and sigma the signed sum of the amplitudes. The bridge and
  // articulation noises scale with them.
  double A = 0.0, sigma = 0.0;
  for (const pluck::Partial& q : P.partials) {
    A = std::max(A, std::fabs(q.amp));
    sigma += q.amp;
  }

  // The bridge: knock and step, heard through the body only.
  if (body) bridge_noises(A, sigma);

  // The articulation's own noise.
  if (stroke_art == Art::PALM_MUTE) {
    palm_thump(S, a, A);
  } else if (stroke_art == Art::DEAD) {
    click(3.0 * A, 0.03, false);
  } else if (rattle_db > -79.0) {
    rattle(A);
  } else if (found_harmonic) {
    click(6.3 * A, 0.015, true);
  }

  // A new note on a string ends any trill there. Sympathetic rings are chosen before the new voice
  // joins, so it is not counted as sounding.
  std::erase_if(trills, [string](const Trill& t) { return t.string == string; });
  if (sympathy > 0.0) sympathetic(string, v, P);

  // The voice.
  Voice V = take_voice(K, string, P);
  if (pluck_vary > 0.0) {
    vary_voice(V);
  } else {
    V.vibrato.grow_time = vibrato_grow;
  }
  V.lift_velocity = v;
  // A palm mute shortens the rise by its amount. At 48000 Hz a 4 ms rise with a = 0.5 becomes 96
  // frames, and the mid damping grows up to 5.842.
  const double r = stroke_art == Art::PALM_MUTE ? a : 0.0;
  V.rise = verra::sat_cast<uint64_t>(verra::round_half_away((1.0 - r) * rise_time * rate));
  V.mid_damping = r * 5.842;
  // Each oscillator's real part moves into the imaginary part, so the real part starts at zero.
  if (from_rest) {
    for (Osc& osc : V.oscs) {
      osc.im = osc.re;
      osc.re = 0.0;
    }
  }
  V.fretted = !found_harmonic && fret > 0;
  V.strummed = strike.has_value();
  articulate(std::move(V), art, amount, time_ms, string, fret);
}

// Voices are scanned newest first, skipping tick voices and those below 0.1% of their reference.
// The first audible one decides: if the key is off its string's 0..24 frets, equals its key or is
// more than an octave away, the search stops and the note starts normally.
bool StringEngine::play_legato(const pluck::Setup& S, uint8_t K, uint8_t v, uint8_t art, double a) {
  const std::vector<int32_t>& o = S.strings.open;
  const double factor = art == Art::SLIDE_AUTO ? slide_speed_factor() : 1.0;
  for (std::size_t idx = voices.size(); idx-- > 0;) {
    const Voice& cand = voices[idx];
    if (cand.tick_voice || present_size(cand) < 0.001 * cand.reference) continue;
    const std::size_t s = cand.string;
    const int f = static_cast<int>(K) - o[s];
    const int k = cand.key;
    if (f < 0 || f > 24 || k == K || std::abs(static_cast<int>(K) - k) > 12) break;
    // Other sounds on this string stop.
    std::size_t keep = idx;
    // Fresh tick voices (age 0) on the string go straight back to the pool, and `keep` is shifted
    // when they stood before it. Every other sound on the string is cut to silence within 20 ms.
    for (std::size_t j = 0; j < voices.size();) {
      Voice& w = voices[j];
      if (j != keep && w.string == s) {
        if (w.tick_voice && w.age == 0) {
          spare_voices_.push_back(std::move(w));
          voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(j));
          if (j < keep) --keep;
          continue;
        }
        cut_voice(w, kCut);
      }
      ++j;
    }
    Voice& lv = voices[keep];
    const double ratio = std::exp2((static_cast<int>(K) - k) / 12.0);
    for (Osc& osc : lv.oscs) osc.freq *= ratio;
    lv.key = K;
    lv.released = false;
    lv.pedal_held = false;
    lv.dirty = true;
    lv.damping = 0.0;
    lv.fretted = o[s] != K;
    // The hand moves just far enough that fret f lies in [hand, hand + 3]: at hand 2 with f = 8 it
    // moves to 5.
    if (lv.fretted) hand_at = std::max(f - 3.0, std::min(hand_at, static_cast<double>(f)));
    if (art == Art::SLIDE || art == Art::SLIDE_AUTO) {
      lv.slide.semitones = k - static_cast<int>(K);
      // The slide's offset starts at the old key (negative when sliding up) and lasts max(a, 0.03)
      // × factor seconds; amount 64 gives about 0.5 s at factor 1.
      lv.slide.len = verra::sat_cast<uint64_t>(std::max(a, 0.03) * factor * rate);
      lv.slide.pos = 0;
      squeak(s, k - o[s], f, static_cast<double>(lv.slide.len) / rate, true);
    } else {
      // Hammer-on and pull-off add new partials to the kept voice, excited at 0.97/2^(f/12), near
      // the fret. The hammer-on is 12 dB down with a wider width; the pull-off is at full level
      // with a narrow one.
      pluck::Stroke st;
      st.point_set = true;
      st.point = 0.97 / std::exp2(f / 12.0);
      st.width_scale = art == Art::HAMMER_ON ? 0.7 : 0.2;
      st.level = art == Art::HAMMER_ON ? -12.0 : 0.0;
      st.harmonic = 1;
      pluck::Pluck& extra = extra_pluck_;
      S.pluck_into(K, v, s, rate, st, extra);
      scale_partials(extra, velocity_gain, v);
      voices[keep].add(extra);
    }
    return true;
  }
  return false;
}

StringEngine::StringPick StringEngine::pick_string(
    const pluck::Setup& S, uint8_t K, uint8_t art,
    const std::optional<std::pair<std::size_t, double>>& strike) {
  const std::vector<int32_t>& o = S.strings.open;
  StringPick pick{0, 1, 0};
  if (strike) {
    pick.string = strike->first;
    VERRA_ASSERT(pick.string < o.size());
  } else {
    std::optional<std::pair<std::size_t, unsigned>> found;
    if (art == Art::HARMONIC) found = natural_harmonic(S.strings, K);
    if (found) {
      pick.string = found->first;
      pick.harmonic = found->second;
      // The open key of the harmonic's string, clamped into a byte.
      pick.harmonic_key = static_cast<uint8_t>(std::clamp(o[pick.string], 0, 255));
    } else {
      pick.string = choose_string(S.strings, K);
    }
  }
  return pick;
}

// The stroke variation and the placement variation draw from separate streams, so switching one on
// leaves the other's draws unchanged. Both move the point within 0.02..0.5, the placement offset
// adding to the already varied point.
void StringEngine::vary_stroke(const pluck::Setup& S, pluck::Stroke& stroke) {
  if (pluck_vary > 0.0) {
    verra::SplitMix64 g(vary_rng);
    const double w1 = ns(pluck_vary, g), w2 = ns(pluck_vary, g), w3 = ns(pluck_vary, g);
    vary_rng = g.state();
    const double base = stroke.point_set ? stroke.point : S.pluck_point;
    stroke.point = std::clamp(w1 * 0.008 + base, 0.02, 0.5);
    stroke.point_set = true;
    stroke.level += 1.5 * w2;
    stroke.width_scale *= std::exp2(0.4 * w3);
  }
  if (place_vary > 0.0) {
    verra::SplitMix64 g(place_rng);
    const double d = n2(g) * place_vary;
    place_rng = g.state();
    const double base = stroke.point_set ? stroke.point : S.pluck_point;
    stroke.point = std::clamp(base + d, 0.02, 0.5);
    stroke.point_set = true;
  }
}

// In guitar mode every voice on the string is cut, rings and ticks included. In keyboard mode only
// the same key, or a strum striking the same string again, is cut, then the uncut voices are
// capped. A plain guitar note also drops strikes still queued for its string.
void StringEngine::stop_played(uint8_t K, std::size_t string, bool strummed) {
  if (!keyboard) {
    for (Voice& w : voices) {
      if (w.string == string) cut_voice(w, kCut);
    }
  } else {
    for (Voice& w : voices) {
      if (w.tick_voice) continue;
      if (w.key == K || (strummed && w.strummed && w.string == string)) cut_voice(w, kCut);
    }
    keep_newest_uncut();
  }
  if (!keyboard && !strummed) {
    std::erase_if(strikes, [string](const Strike& s) { return s.string == string; });
  }
}

// Noise samples count from the block's start, so each begins with `now` zeros. The knock is a
// +40·A, −40·A pair. The step is a negative offset proportional to sigma, decaying with T = 0.05 s
// over 8T and faded in over R = 1 ms: at 48000 Hz, T = 2400, len = 19200 and R = 48.
void StringEngine::bridge_noises(double A, double sigma) {
  if (body_knock > 0.0) {
    Noise z = take_noise(noise_cx);
    z.samples.assign(now, 0.0f);
    z.samples.push_back(static_cast<float>(40.0 * body_knock * A));
    z.samples.push_back(static_cast<float>(-40.0 * body_knock * A));
    body_noises.push_back(std::move(z));
  }
  if (body_step > 0.0) {
    const double T = 0.05 * rate;
    const double R = std::max(0.001 * rate, 1.0);
    const std::size_t len = verra::sat_cast<std::size_t>(std::floor(8.0 * T));
    Noise z = take_noise(noise_cx);
    z.samples.reserve(now + len);
    z.samples.assign(now, 0.0f);
    for (std::size_t k = 0; k < len; ++k) {
      const double kd = static_cast<double>(k);
      double x = -body_step * sigma * std::exp(-kd / T);
      if (kd < R) x *= 0.5 - 0.5 * std::cos(std::numbers::pi * kd / R);
      z.samples.push_back(static_cast<float>(x));
    }
    body_noises.push_back(std::move(z));
  }
}

// Always 28 draws, so the stream advances the same for every voice. Each `unit` sums four uniforms
// (mean 2, variance 1/3) and rescales by 1.732, giving about unit variance, clamped to ±2. With
// pluck_vary 0.5, s2 = 1 and the damping centres on 0.7.
void StringEngine::vary_voice(Voice& V) {
  const double s2 = 2.0 * pluck_vary;
  verra::SplitMix64 g(vary_rng);
  double u[29];
  for (int k = 1; k <= 28; ++k) u[k] = g.uniform();
  auto unit = [](double x1, double x2, double x3, double x4) {
    return std::clamp((x1 + x2 + x3 + x4) * 1.732 - 3.464, -2.0, 2.0);
  };
  const double m1 = unit(u[1], u[3], u[5], u[7]);
  const double m2 = unit(u[2], u[4], u[6], u[8]);
  const double m3 = unit(u[9], u[11], u[17], u[19]);
  const double m4 = unit(u[10], u[12], u[18], u[20]);
  const double m5 = unit(u[13], u[14], u[15], u[16]);
  const double m6 = unit(u[21], u[23], u[25], u[27]);
  const double m7 = unit(u[22], u[24], u[26], u[28]);
  V.wander.rng = g.next_u64() ^ GAMMA;
  vary_rng = g.state();
  V.vibrato.rate = 4.0 * std::exp(0.12 * s2 * m1);
  V.vibrato.depth_scale = std::exp(0.34 * s2 * m2);
  V.vibrato.onset = std::fabs(0.08 * s2 * m3);
  V.vibrato.ramp = 0.1;
  V.vibrato.phase = 0.0;
  const double T = 0.5 * std::exp(0.45 * s2 * m4);
  const double zeta = std::clamp(1.0 - 0.3 * std::min(s2, 1.5) + 0.08 * s2 * m7, 0.45, 1.0);
  const double H = std::clamp(0.25 * std::exp(0.6 * s2 * m5), 0.15, 0.6);
  V.bend.damping = zeta;
  V.bend.omega = settle(zeta) / T;
  V.bend.hold_time = H;
  V.vibrato.grow_time = vibrato_grow * std::exp(0.25 * s2 * m6);
  V.wander.amount = s2;
  V.wander.vib_rate = V.wander.vib_depth = V.wander.bend = V.wander.held = 0.0;
  V.wander.held_cents = held_cents;
  V.wander.held_time = held_time;
  V.wander.held_level_db = held_level_db;
  V.vibrato.smooth = false;
}

// Cost per candidate string: an open string pays half of how far the hand sits beyond fret 3. A
// fretted note pays a fret for each fret beyond hand + 3 and each fret below the hand. A busy
// string adds 100, and a 0.1 weight favours frets near strings.hand + 1.5. C.front() needs at
// least one candidate; ties keep the earlier one.
std::size_t StringEngine::choose_string(const pluck::Strings& strings, uint8_t K) {
  strings.candidates_into(K, candidates_);
  const std::vector<std::size_t>& C = candidates_;
  const double h = hand_at, p = strings.hand;
  auto busy = [&](std::size_t s) {
    for (const Voice& w : voices)
      if (w.string == s && !w.released) return true;
    for (const Strike& k : strikes)
      if (k.string == s) return true;
    return false;
  };
  auto cost = [&](std::size_t c) {
    const double f = static_cast<double>(K) - strings.open[c];
    double x =
        f == 0.0 ? std::max(h - 3.0, 0.0) * 0.5 : std::max(f - h - 3.0, 0.0) + std::max(h - f, 0.0);
    if (busy(c)) x += 100.0;
    return x + std::fabs(f - p - 1.5) * 0.1;
  };
  std::size_t best = C.front();
  double best_cost = cost(best);
  for (std::size_t k = 1; k < C.size(); ++k) {
    const double c = cost(C[k]);
    if (c < best_cost) {
      best = C[k];
      best_cost = c;
    }
  }
  const double f = static_cast<double>(K) - strings.open[best];
  if (f >= 1.0 && f <= 24.0) {
    // If the hand moves 2 or more frets, a squeak sounds: hand 0 moving to 5 for f = 8 squeaks
    // from fret 3 to 8 over 0.25 s.
    const double moved = std::max(std::min(h, f), f - 3.0);
    if (std::fabs(moved - h) >= 2.0)
      squeak(best, f + h - moved, f, 0.1 + 0.03 * std::fabs(moved - h), false);
    hand_at = moved;
  }
  return best;
}

// Tick voices and voices already cut do not count. At 32 or more, the oldest c − 31 are cut,
// leaving 31 beside the coming note.
void StringEngine::keep_newest_uncut() {
  std::size_t c = 0;
  for (const Voice& w : voices)
    if (!w.tick_voice && w.damping < kCut) ++c;
  if (c < 32) return;
  // The oldest c - 31 (largest age; equal ages in list order) are cut.
  std::vector<std::size_t>& order = order_;
  order.clear();
  for (std::size_t j = 0; j < voices.size(); ++j)
    if (!voices[j].tick_voice && voices[j].damping < kCut) order.push_back(j);
  verra::sort_in_place(order.begin(), order.end(),
                [&](std::size_t x, std::size_t y) { return voices[x].age > voices[y].age; });
  for (std::size_t k = 0; k < c - 31; ++k) cut_voice(voices[order[k]], kCut);
}

// Noise decaying 60 dB over 0.06 s is shaped by the pickup. A second noise, three times as loud,
// is added after a 1500 Hz low-pass minus a 150 Hz low-pass, which leaves the band between them.
// Both draw from the noise generator in turn, and its state is saved after.
void StringEngine::palm_thump(const pluck::Setup& s, double a, double peak) {
  const std::size_t L = verra::sat_cast<std::size_t>(std::floor(0.06 * rate)) + 1;
  const double g0 = 1.8 * a * peak;
  const double d = std::exp(-verra::DECAY_60DB / (0.06 * rate));
  verra::SplitMix64 g(noise_cx.noise_rng);
  noise_cx.raw.assign(L, 0.0);
  double* white = noise_cx.raw.data();
  double env = g0;
  for (std::size_t k = 0; k < L; ++k) {
    white[k] = n0(g) * env;
    env *= d;
  }
  shape_by_pickup_into(s, noise_cx.raw, rate, noise_cx.spectrum, noise_cx.heard);
  double* shaped = noise_cx.heard.data();
  const double c1 = std::exp(-2.0 * std::numbers::pi * 1500.0 / rate);
  const double c2 = std::exp(-2.0 * std::numbers::pi * 150.0 / rate);
  double y = 0.0, z = 0.0;
  env = g0;
  for (std::size_t k = 0; k < L; ++k) {
    const double x = n0(g) * 3.0 * env;
    env *= d;
    y = c1 * y + (1.0 - c1) * x;
    z = c2 * z + (1.0 - c2) * y;
    shaped[k] += y - z;
  }
  noise_cx.noise_rng = g.state();
  Noise out = take_noise(noise_cx);
  out.samples.reserve(now + L);
  out.samples.assign(now, 0.0f);
  for (std::size_t k = 0; k < L; ++k) out.samples.push_back(static_cast<float>(shaped[k]));
  noise_cx.noises.push_back(std::move(out));
}

// Noise falling 60 dB over rattle_time, scaled from rattle_db by the pluck's peak. It passes two 8
// kHz one-pole low-passes, then the 3 kHz stages take out the lower part, leaving a high band.
void StringEngine::rattle(double peak) {
  const std::size_t len = verra::sat_cast<std::size_t>(std::floor(rattle_time * rate)) + 1;
  double g = verra::db_to_gain(rattle_db) * peak;
  const double fall = std::exp(-verra::DECAY_60DB / (rattle_time * rate));
  const double a = std::exp(-2.0 * std::numbers::pi * 8000.0 / rate);
  const double b = std::exp(-2.0 * std::numbers::pi * 3000.0 / rate);
  verra::SplitMix64 rng(noise_cx.noise_rng);
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0;
  Noise out = take_noise(noise_cx);
  out.samples.reserve(now + len);
  out.samples.assign(now, 0.0f);
  for (std::size_t k = 0; k < len; ++k) {
    const double x = n0(rng) * g;
    g *= fall;
    s1 = a * s1 + (1.0 - a) * x;
    s2 = a * s2 + (1.0 - a) * s1;
    s3 = b * s3 + (1.0 - b) * s2;
    s4 = b * s4 + (1.0 - b) * (s2 - s3);
    out.samples.push_back(static_cast<float>(s2 - s3 - s4));
  }
  noise_cx.noise_rng = rng.state();
  noise_cx.noises.push_back(std::move(out));
}

// For each other string not sounding, the open string's partials within 1.2% of a played partial
// are kept. They take the played partial's magnitude times 0.05 × sympathy and their own decay: a
// 220 Hz note wakes a 110 Hz string's second partial. The previous ring on that string is cut.
void StringEngine::sympathetic(std::size_t chosen, uint8_t velocity, const pluck::Pluck& played) {
  const double w = sympathy * 0.05;
  const std::vector<int32_t>& open = setup.strings.open;
  for (std::size_t t = 0; t < open.size(); ++t) {
    if (t == chosen) continue;
    bool stopped = false;
    for (const Voice& x : voices)
      if (x.string == t && !x.released && !x.tick_voice) stopped = true;
    if (stopped) continue;
    const uint8_t note = static_cast<uint8_t>(std::clamp(open[t], 0, 127));
    pluck::Stroke plain;
    plain.width_scale = 1.0;
    plain.level = 0.0;
    pluck::Pluck& Q = sym_pluck_;
    setup.pluck_into(note, velocity, t, rate, plain, Q);
    std::vector<pluck::Partial>& kept = kept_;
    kept.clear();
    for (const pluck::Partial& q : Q.partials) {
      for (const pluck::Partial& pp : played.partials) {
        if (std::fabs(pp.freq / q.freq - 1.0) < 0.012) {
          kept.push_back({q.freq, std::fabs(pp.amp) * w, q.decay});
          break;
        }
      }
    }
    if (kept.empty()) continue;
    for (Voice& x : voices)
      if (x.string == t && x.sympathetic) cut_voice(x, kCut);
    // The swap hands the kept partials to Q and keeps both buffers for reuse, without allocating.
    std::swap(Q.partials, kept);
    Voice ring = take_voice(note, t, Q);
    // The ring is marked released and as a tick voice, so string choice, legato and trills do not
    // take it for a played note.
    ring.released = true;
    ring.tick_voice = true;
    ring.sympathetic = true;
    voices.push_back(std::move(ring));
  }
}

}  // namespace fretverra_core::stream::strings
