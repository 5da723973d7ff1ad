// What a note's articulation does with its voice once it sounds: bends, vibratos, slides and
// trills, with the automatic ones shaped from the lead style or the player's character.
#include <algorithm>
#include <cmath>

#include "base/convert.h"
#include "engine/midi_events.h"
#include "engine/stream/strings/articulations.h"
#include "engine/stream/strings/string_engine.h"

namespace fretverra_core::stream::strings {

using midi::Art;

namespace {

// Seconds become frames by multiplying by the rate, through the saturating cast: 0.12 s at 48000
// Hz is 5760 frames.
uint64_t frames(double seconds, double rate) { return verra::sat_cast<uint64_t>(seconds * rate); }

// Frames between two trill switches: about 11 a second (at least one frame).
uint64_t trill_step(double rate) {
  // At 48000 Hz, 48000 / 11 = 4363.6, which rounds to 4364 frames. The floor of 1 keeps a trill
  // moving at very low rates.
  return std::max<uint64_t>(verra::sat_cast<uint64_t>(verra::round_half_away(rate / 11.0)), 1);
}

}  // namespace

// Measured against the absolute frame `clock + now`, so recent note-ons and lengths age in real
// time across blocks.
double StringEngine::character() const {
  return character_of(recent_ons, recent_lengths, clock + now, rate);
}

// When a lead style is set, it picks the column; when it is 0, the player's character picks it.
// One uniform draw comes from the automatic stream, and its state is written back so the next
// automatic articulation draws afresh. The factor lies between the column's slide_low and
// slide_high.
double StringEngine::slide_speed_factor() {
  const LeadColumn& col = LEAD_COLUMNS[lead_column(lead_style, lead_style ? 0.0 : character())];
  verra::SplitMix64 g(auto_rng);
  const double u = g.uniform();
  auto_rng = g.state();
  return col.slide_low + u * (col.slide_high - col.slide_low);
}

// The amount maps to 0..1 and the time to seconds. Bend targets are in cents, so amount 127 gives
// 200 cents and 64 gives about 100.8. The slides in and the trill append the voice themselves and
// return; every other case falls through to the push at the end.
void StringEngine::articulate(Voice V, uint8_t art, uint8_t amount, uint16_t time_ms,
                              std::size_t string, int f) {
  const double a = amount / 127.0;
  const double D = time_ms / 1000.0;
  switch (art) {
    // The articulations that leave a sound or a trill beside the voice append it themselves.
    case Art::SLIDE_IN: slide_in(V, amount, string, f); return;
    case Art::TRILL: start_trill(V, amount, string); return;
    case Art::SLIDE_IN_AUTO: slide_in_auto(V, string, f); return;
    case Art::BEND:
      V.bend.target = 200.0 * a;
      V.bend.hold = frames(V.bend.hold_time, rate);
      break;
    case Art::VIBRATO: V.vibrato.depth = 52.0 * a; break;
    // The vibrato waits a third of the grow time and then ramps over the other two thirds: a grow
    // time of 0.6 s gives an onset of 0.2 s and a ramp of 0.4 s.
    case Art::VIBRATO_GROW:
      V.vibrato.smooth = true;
      V.vibrato.onset = V.vibrato.grow_time / 3.0;
      V.vibrato.ramp = V.vibrato.grow_time * 2.0 / 3.0;
      V.vibrato.depth = 52.0 * a;
      break;
    case Art::BEND_VIBRATO:
    case Art::BEND_RELEASE: bend_then(V, art, a, D); break;
    // The note starts bent by 200·a cents and falls back to 0 after the hold. With a time given, r
    // shrinks the hold and speeds the spring so the estimated return fits 0.8 D. For example, an
    // estimate of 0.5 s with D = 0.25 s gives r = 0.4. The clamp keeps r between 0.1 and 1, so the
    // bend is never made longer.
    case Art::PREBEND:
      V.bend.cents = 200.0 * a;
      V.bend.target = 0.0;
      V.bend.hold = frames(0.15, rate);
      if (D > 0.0) {
        const double r =
            std::clamp(0.8 * D / (settle(V.bend.damping) * 1.3 / V.bend.omega + 0.15), 0.1, 1.0);
        V.bend.hold = frames(0.15 * r, rate);
        V.bend.omega = V.bend.omega / r;
      }
      break;
    // Critically damped (damping 1), with omega formed as settle(ζ)/T just as vary_voice forms it,
    // here with T = 1.2.
    case Art::BEND_SLOW:
      V.bend.target = 200.0 * a;
      V.bend.hold = frames(0.1, rate);
      V.bend.omega = settle(1.0) / 1.2;
      V.bend.damping = 1.0;
      break;
    case Art::VIBRATO_WIDE:
      V.vibrato.depth = 100.0 * a;
      V.vibrato.rate *= 0.75;
      V.vibrato.ramp = 0.3;
      break;
    // Amount 0 means 5 semitones; otherwise the amount is capped at 12.
    case Art::SLIDE_OUT: V.slide_out = amount == 0 ? 5.0 : std::min<double>(amount, 12.0); break;
    case Art::VIBRATO_AUTO: vibrato_auto(V, a); break;
    case Art::BEND_AUTO: bend_auto(V, a, D); break;
    default: break;
  }
  voices.push_back(std::move(V));
}

// The slide comes up into fret f from amount semitones below it, 2 when the amount is 0. With f =
// 5 and amount 3, the squeak runs from fret 2 to fret 5 over 0.12 s. V is moved into `voices`
// before the squeak and is not touched after.
void StringEngine::slide_in(Voice& V, uint8_t amount, std::size_t string, int f) {
  V.slide.semitones = amount == 0 ? -2.0 : -static_cast<double>(amount);
  V.slide.len = frames(0.12, rate);
  const double from = f + V.slide.semitones;
  voices.push_back(std::move(V));
  squeak(string, from, f, 0.12, true);
}

// K estimates the time to reach the bend, settle time plus hold. BEND_VIBRATO fits K into 0.6 D
// and starts a 38-cent downward vibrato at K. BEND_RELEASE fits bend, 0.35 s pause and release (2K
// + 0.35) into 0.8 D, then sets the target back to 0 at K + j. For example, K = 0.5 and D = 1 give
// s = 0.593, K = 0.296 and j = 0.207. Scaling floors at 0.1 and never lengthens anything.
void StringEngine::bend_then(Voice& V, uint8_t art, double a, double D) {
  V.bend.target = 200.0 * a;
  const double H = V.bend.hold_time;
  V.bend.hold = frames(H, rate);
  double K = settle(V.bend.damping) * 1.3 / V.bend.omega + H;
  if (art == Art::BEND_VIBRATO) {
    if (D > 0.0) {
      const double Dp = 0.6 * D;
      if (K > Dp) {
        const double s = std::max(Dp / K, 0.1);
        V.bend.hold = verra::sat_cast<uint64_t>(static_cast<double>(V.bend.hold) * s);
        V.bend.omega = V.bend.omega / s;
        K = K * s;
      }
    }
    V.vibrato.down_depth = 38.0;
    V.vibrato.down_start = frames(K, rate);
  } else {
    double j = 0.35;
    if (D > 0.0) {
      const double Dpp = 0.8 * D;
      const double o = 2.0 * K + 0.35;
      if (o > Dpp) {
        const double s = std::max(Dpp / o, 0.1);
        V.bend.hold = verra::sat_cast<uint64_t>(static_cast<double>(V.bend.hold) * s);
        V.bend.omega = V.bend.omega / s;
        K = K * s;
        j = 0.35 * s;
      }
    }
    V.bend.target_at = frames(K + j, rate);
    V.bend.target_next = 0.0;
  }
}

// The trill runs n semitones up: 2 when the amount is 0, at most 12. Key and level are read before
// V is moved into `voices`. The upper note is capped at 255 to fit a byte. The first switch comes
// one trill step after the current frame.
void StringEngine::start_trill(Voice& V, uint8_t amount, std::size_t string) {
  const unsigned n = amount == 0 ? 2u : std::min<unsigned>(amount, 12u);
  const uint8_t K = V.key;
  const double level = V.reference;
  voices.push_back(std::move(V));
  Trill t;
  t.string = string;
  t.next = clock + now + trill_step(rate);
  t.level = level;
  t.key = K;
  t.notes = {K, static_cast<uint8_t>(std::min<unsigned>(K + n, 255u))};
  t.which = 0;
  trills.push_back(t);
}

// Three draws, in a fixed order, set onset, ramp and rate within the column's spreads. The depth
// is also scaled by the column and by bass_factor of the strings.
void StringEngine::vibrato_auto(Voice& V, double a) {
  const LeadColumn& col = LEAD_COLUMNS[lead_column(lead_style, lead_style ? 0.0 : character())];
  verra::SplitMix64 g(auto_rng);
  const double u1 = g.uniform(), u2 = g.uniform(), u3 = g.uniform();
  auto_rng = g.state();
  V.vibrato.smooth = true;
  V.vibrato.onset = u1 * col.onset_spread + col.onset_base;
  V.vibrato.ramp = u2 * col.ramp_spread + col.ramp_base;
  V.vibrato.rate *= u3 * col.rate_spread + col.rate_base;
  V.vibrato.depth = 52.0 * a * col.depth * bass_factor(setup.strings);
}

// The first draw picks one of three distances (the min guards a draw of 1). The distance never
// exceeds the fret, so a slide never starts below the open string, and it is at least 1 on a
// fretted note. On an open string d is 0, so no slide or squeak happens.
void StringEngine::slide_in_auto(Voice& V, std::size_t string, int f) {
  const LeadColumn& col = LEAD_COLUMNS[lead_column(lead_style, lead_style ? 0.0 : character())];
  verra::SplitMix64 g(auto_rng);
  const double u1 = g.uniform();
  const std::size_t choice = std::min<std::size_t>(static_cast<std::size_t>(3.0 * u1), 2);
  const double u2 = g.uniform();
  auto_rng = g.state();
  const double tau = col.slide_in_low + u2 * (col.slide_in_high - col.slide_in_low);
  const double d =
      std::max(std::min(col.distances[choice], std::max<double>(f, 0.0)), f > 0 ? 1.0 : 0.0);
  V.slide.semitones = -d;
  V.slide.len = frames(tau, rate);
  voices.push_back(std::move(V));
  if (d > 0.0) squeak(string, f - d, f, tau, true);
}

// Energy comes from the lead column, or from 0.6 × character with no lead style. The previous rise
// and vibrato choice go into auto_bend and come back for the next call; the rise starts as NaN
// when the engine is built.
void StringEngine::bend_auto(Voice& V, double a, double D) {
  const double c = character();
  const double base = lead_style ? LEAD_COLUMNS[lead_column(lead_style, c)].bend_energy : 0.6 * c;
  verra::SplitMix64 g(auto_rng);
  const AutoBend b = auto_bend(V.lift_velocity, a, D, base, bass_factor(setup.strings),
                               auto_bend_rise, auto_bend_vibrato, g);
  auto_rng = g.state();
  auto_bend_rise = b.rise;
  auto_bend_vibrato = b.vibrato;
  V.bend.target = b.target;
  V.bend.hold = frames(b.hold, rate);
  V.bend.damping = b.damping;
  V.bend.omega = b.omega;
  if (b.two_steps) {
    V.bend.target_next = b.next_target;
    V.bend.target_at = frames(b.next_at, rate);
  }
  if (b.vibrato) {
    V.vibrato.down_depth = b.vib2_depth;
    V.vibrato.down_rate_scale = b.vib2_rate_scale;
    V.vibrato.down_start = frames(b.vib2_start, rate);
  }
}

// The trill follows the unreleased, non-tick voice on its string that sounds the current note. If
// there is none, the trill is erased at `index` and nothing else happens.
void StringEngine::step_trill(std::size_t index) {
  Trill& t = trills[index];
  Voice* v = nullptr;
  for (Voice& w : voices) {
    if (w.string == t.string && w.key == t.notes[t.which] && !w.released && !w.tick_voice) {
      v = &w;
      break;
    }
  }
  if (!v) {
    trills.erase(trills.begin() + static_cast<std::ptrdiff_t>(index));
    return;
  }
  const uint8_t old_note = t.notes[t.which];
  t.which = static_cast<uint8_t>(1 - t.which);
  t.next += trill_step(rate);
  const uint8_t new_note = t.notes[t.which];
  // Going 2 semitones up multiplies every frequency by 2^(2/12) ≈ 1.1225; the switch back uses the
  // reciprocal.
  const double ratio = std::exp2((static_cast<int>(new_note) - static_cast<int>(old_note)) / 12.0);
  for (Osc& o : v->oscs) o.freq *= ratio;
  // The gain lifts the decayed voice toward 0.55 of the trill's starting level, within 1..4, so a
  // switch never makes it quieter. For example, level 1 and present size 0.2 give 2.75. The 1e-12
  // floor avoids division by zero.
  const double z = std::max(present_size(*v), 1e-12);
  const double g = std::min(std::max(1.0, 0.55 * t.level / z), 4.0);
  for (Osc& o : v->oscs) {
    o.re *= g;
    o.im *= g;
  }
  v->key = new_note;
  v->released = false;
  v->pedal_held = false;
  v->dirty = true;
  v->damping = 0.0;
  click(0.15 * t.level, 0.004, true);
}

}  // namespace fretverra_core::stream::strings
