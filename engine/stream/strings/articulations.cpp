/*
 * Turns articulations and recent playing into numbers for the string engine, with no state of its
 * own. stroke_for fills one pluck stroke per articulation. lead_column picks a row of LEAD_COLUMNS
 * from a style, or from the character that character_of reads off recent note-ons and lengths.
 * auto_bend draws a bend, its optional second step and its optional vibrato from the caller's
 * generator. The caller carries continuity by passing the returned `rise` and `vibrato` back as
 * `prev_rise` and `prev_vibrato`.
 */
#include "engine/stream/strings/articulations.h"

#include <algorithm>
#include <cmath>

#include "base/convert.h"
#include "base/db.h"
#include "engine/midi_events.h"

namespace fretverra_core::stream::strings {

using midi::Art;

namespace {

// A string struck by the thumb or snapped by a finger: a fixed point, a doubled excitation, a
// narrow contact, a louder level and a bright attack.
void struck(pluck::Stroke& s, double point, double share, double ratio, double width, double level,
            double ramp) {
  s.point_set = true;
  s.point = point;
  s.double_set = true;
  s.double_share = share;
  s.double_ratio = ratio;
  s.width_scale = width;
  s.level = level;
  s.bright_ramp = ramp;
}

}  // namespace

pluck::Stroke stroke_for(uint8_t art, uint8_t amount, unsigned harmonic, uint8_t open) {
  const double a = amount / 127.0;
  pluck::Stroke s;
  s.width_scale = 1.0;
  s.level = 0.0;
  s.harmonic = 1;
  switch (art) {
    case Art::PALM_MUTE:
      s.contact_set = true;
      // Damping is 150 at amount 70 and doubles for every half of the range: about 70 at amount 0
      // and about 280 at 127. The contact place (0.02..0.04), width scale (1..3) and level (0..−3)
      // also grow with the amount.
      s.contact_damping = 150.0 * std::exp2(2.0 * (a - 70.0 / 127.0));
      s.contact_place = 0.02 + 0.02 * a;
      s.contact_width = 0.05;
      s.width_scale = 2.0 * a + 1.0;
      s.level = -3.0 * a;
      break;
    case Art::DEAD:
      s.width_scale = 6.0;
      s.level = -12.0;
      // An extra decay rate that alone would bring the string down 60 dB in 30 ms.
      s.extra_decay = verra::DECAY_60DB / 0.03;
      break;
    case Art::HARMONIC:
      // With no natural harmonic found (number below 2), the stroke stays plain, with harmonic 1.
      if (harmonic >= 2) {
        s.harmonic = harmonic;
        s.key_set = true;
        s.key = open;
      }
      break;
    case Art::SLAP: struck(s, 0.3, 0.5, 10.0, 0.25, 4.0, 3.0); break;
    case Art::POP: struck(s, 0.24, 0.6, 14.0, 0.2, 5.0, 4.0); break;
    default: break;
  }
  return s;
}

std::size_t lead_column(uint8_t style, double character) {
  // Styles 1..4 map to columns 0..3, and larger styles clamp to column 3. The character alone
  // never picks column 3.
  if (style >= 1) return std::min<std::size_t>(style, 4) - 1;
  if (character > 2.0 / 3.0) return 0;
  if (character < 1.0 / 3.0) return 2;
  return 1;
}

double character_of(std::span<const std::pair<uint64_t, uint8_t>> recent_ons,
                    std::span<const double> recent_lengths, uint64_t t, double rate) {
  const double window = 4.0 * rate;
  double sum = 0.0;
  std::size_t k = 0;
  for (const auto& [frame, velocity] : recent_ons) {
    // A note-on stamped after t counts as age 0, so `t - at` cannot wrap.
    const uint64_t at = std::min(frame, t);
    if (static_cast<double>(t - at) <= window) {
      sum += velocity;
      ++k;
    }
  }
  double h = 1.0;
  if (k > 0) {
    const double mean = sum / static_cast<double>(k);
    // One note gives 0.5. Counts of 2 to 4 give 0, and the value then climbs to 1 at 24 notes, so
    // a single note counts more than a few.
    const double b =
        k == 1 ? 0.5 : std::clamp((0.25 * static_cast<double>(k) - 1.0) / 5.0, 0.0, 1.0);
    h = std::clamp((mean - 60.0) / 50.0, 0.0, 1.0) + b;
  }
  double l = 0.5;
  if (!recent_lengths.empty()) {
    double s = 0.0;
    for (double x : recent_lengths) s += x;
    const double mean = s / static_cast<double>(recent_lengths.size());
    l = std::clamp(1.0 - (mean - 0.15) / 0.85, 0.0, 1.0);
  }
  // h lies in 0..2 and l in 0..1, so the character lies in 0..1; with no history it is (1 + 0.5) /
  // 3 = 0.5. A mean length of 0.15 s or less gives l = 1, and 1 s or more gives 0.
  return (h + l) / 3.0;
}

double bass_factor(const pluck::Strings& strings) {
  if (strings.open.empty()) return 1.0;
  return strings.open[0] < 36 ? 0.6 : 1.0;
}

AutoBend auto_bend(uint8_t velocity, double a, double D, double base, double bass, double prev_rise,
                   bool prev_vibrato, verra::SplitMix64& rng) {
  AutoBend out;
  const double v = velocity;
  // Energy e: velocity 60 adds 0 and 110 or more adds 0.4 on top of `base`. Velocity 110 with base
  // 0.6 gives e = 1, so c1 = 0 and delay, rise and vibrato depth take their smallest forms.
  const double e = std::clamp(std::clamp((v - 60.0) / 50.0, 0.0, 1.0) * 0.4 + base, 0.0, 1.0);
  const double c1 = 1.0 - e;
  // A duration of zero or less is treated as 1 s.
  const double Dp = D > 0.0 ? D : 1.0;
  // Delay and rise.
  double y = std::min((0.8 * rng.uniform() + 0.6) * (0.35 * c1 + 0.02), 0.2 * Dp);
  // Keeps delay plus 1.3 × rise within two thirds of the note, but never below 0.1 s. Because xmax
  // ≥ 0.1, r below is at least 0.1 too.
  const double xmax = std::max((2.0 / 3.0 * Dp - y) / 1.3, 0.1);
  double r = std::min(xmax, std::max((0.8 * rng.uniform() + 0.6) * (0.95 * c1 + 0.12), 0.1));
  // Room left for a vibrato after the bend.
  const double L = Dp - (1.3 * r + y);
  bool q = false;
  if (L > 0.35) q = (std::min(L / 1.2, 1.0) * 0.6 + 0.35) > rng.uniform();
  // Not the same shape twice in a row.
  if (std::fabs(r - prev_rise) < 0.15 && q == prev_vibrato) {
    if (xmax >= prev_rise + 0.2) {
      r = prev_rise + 0.2;
    } else if (prev_rise - 0.2 >= 0.1) {
      r = prev_rise - 0.2;
    } else {
      q = L > 0.35 ? !q : false;
    }
  }
  out.rise = r;
  out.vibrato = q;
  // Damping ratio in 0.5..1; a lower energy gives a more damped spring.
  const double zeta = std::clamp(0.1 * rng.uniform() - 0.05 + 0.45 * c1 + 0.55, 0.5, 1.0);
  double error = 0.0;
  if (rng.uniform() < 0.25) error = 8.0 * rng.uniform() - 4.0;
  bool two = false;
  if (r >= 0.2 && 0.75 * Dp >= 1.3 * r + y + 0.35) {
    if (0.6 * c1 > rng.uniform()) two = true;
  }
  // Halved after `rise` was stored, so the next call compares against the undivided rise while
  // each of the two steps rises in half the time.
  if (two) r = r / 2.0;
  const double P = 200.0 * a + error;
  out.target = P;
  out.hold = y;
  out.damping = zeta;
  // Scales the spring so that, by `settle`, it settles in about r seconds.
  out.omega = settle(zeta) / r;
  y = y + 1.3 * r;
  if (two) {
    const double w = 0.2 * rng.uniform() + 0.15;
    out.two_steps = true;
    // The first step reaches 60–80 % of the target. The full target follows after a gap of
    // 0.15–0.35 s past the first step's end.
    out.target = (0.2 * rng.uniform() + 0.6) * P;
    out.next_target = P;
    out.next_at = y + w;
    y = y + 1.3 * r + w;
  }
  if (q) {
    // Depth runs from 25 at full energy to 50 at none, times 0.9..1.1 and the bass factor. The
    // vibrato starts some time after the bend's end in y.
    out.vib2_depth = bass * (0.2 * rng.uniform() + 0.9) * (25.0 * c1 + 25.0);
    out.vib2_rate_scale = (0.16 * rng.uniform() + 0.92) * (0.35 * e + 0.7);
    out.vib2_start = y + (0.6 * rng.uniform() + 0.7) * (0.3 * c1 + 0.03);
  }
  return out;
}

}  // namespace fretverra_core::stream::strings
