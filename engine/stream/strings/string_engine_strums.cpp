// A strum voiced across the strings and struck string by string, fingers lifted from notes only
// the pedal holds, and the ticks of fingers leaving their frets.
#include <algorithm>
#include <cmath>

#include "base/db.h"
#include "base/sort_in_place.h"
#include "engine/stream/strings/string_engine.h"
#include "engine/stream/strings/strums.h"

namespace fretverra_core::stream::strings {

void StringEngine::perform() {
  if (!gather) return;
  Gather g = std::move(*gather);
  // Resetting the optional marks the gather as used, so a second call without new input returns at
  // once.
  gather.reset();
  // The gathered keys' storage goes back for the next strum, whatever happens here.
  struct GiveBack {
    std::vector<std::pair<uint8_t, uint8_t>>& from;
    std::vector<std::pair<uint8_t, uint8_t>>& to;
    ~GiveBack() {
      from.clear();
      to = std::move(from);
    }
  } give_back{g.notes, spare_notes_};
  if (g.notes.empty()) return;
  // Sorting puts equal keys side by side so unique keeps one entry per key; the voicing also needs
  // the keys ascending.
  verra::sort_in_place(g.notes.begin(), g.notes.end(),
                [](const auto& x, const auto& y) { return x.first < y.first; });
  g.notes.erase(std::unique(g.notes.begin(), g.notes.end(),
                            [](const auto& x, const auto& y) { return x.first == y.first; }),
                g.notes.end());

  const pluck::Strings& strs = setup.strings;
  const std::size_t N = strs.open.size();
  std::vector<uint8_t>& held = held_;
  held.assign(N, 0);
  // Strings still sounding a note that was played rather than strummed, and not yet released, are
  // marked held so the voicing avoids them; in keyboard mode no string is reserved.
  if (!keyboard) {
    for (const Voice& v : voices) {
      if (v.string < N && !v.strummed && !v.released && !v.pedal_held && !v.tick_voice)
        held[v.string] = 1;
    }
  }
  voice_strum_into(g.notes, strs.open, held, strs.hand, hand_at, voicing_, placed_);
  const Voicing& voicing = voicing_;
  std::vector<uint8_t>& struck = struck_;
  struck.assign(N, 0);
  bool fretted = false;
  for (const Voiced& k : voicing.keys) {
    struck[k.string] = 1;
    // An open string (fret 0) does not count, so a strum of open strings alone leaves hand_at
    // where it was.
    if (static_cast<int>(k.key) - strs.open[k.string] > 0) fretted = true;
  }
  if (fretted) hand_at = voicing.position;

  const uint64_t t = clock + now;
  // 20 ms in frames, e.g. 960 at a rate of 48000; it bounds both the tick retirement and the
  // finger revival below.
  const uint64_t W = static_cast<uint64_t>(0.02 * rate);
  // A finger-lift tick begun less than W ago on a string about to be struck again is dropped, so
  // the strike does not follow its own lift noise.
  retire_if([&](const Voice& v) {
    return v.tick_voice && v.age <= W && v.string < N && struck[v.string];
  });
  if (lift_on_chord) lift_fingers(t);
  for (Voice& v : voices) {
    const bool on_struck = v.string < N && struck[v.string];
    if (on_struck) {
      // The first test keeps the unsigned subtraction from wrapping, and the all-ones value set
      // below can never pass it; a voice lifted within W is taken back as if its finger had stayed
      // down.
      if (t >= v.lifted_at && t - v.lifted_at <= W) {
        v.released = false;
        v.damping = 0.0;
        v.lifted_at = ~uint64_t{0};
      }
    } else if (v.strummed && !v.released) {
      cut_voice(v, 138.14);
    }
  }
  strikes.clear();
  const auto [art, amount] = strum_articulation(g.mode);
  strike_timing_into(voicing.keys, N, g.direction, strum_spread, strum_fall, rate, timing_);
  const std::vector<StrikeTiming>& timing = timing_;
  for (std::size_t k = 0; k < voicing.keys.size(); ++k) {
    const Voiced& vk = voicing.keys[k];
    strikes.push_back(Strike{t + timing[k].delay, vk.string, timing[k].level_db, vk.key,
                             vk.velocity, amount, art});
  }
  // Strikes are ordered by start frame because the delays depend on the stroke direction and need
  // not rise with k.
  verra::sort_in_place(strikes.begin(), strikes.end(),
                [](const Strike& x, const Strike& y) { return x.at < y.at; });
}

// Ticks are gathered first and played after the loop because tick() appends to voices, which would
// invalidate the range-for over it.
void StringEngine::lift_fingers(uint64_t t) {
  std::vector<LiftTick>& ticks = ticks_;
  ticks.clear();
  for (Voice& v : voices) {
    if (v.pedal_held && v.fretted && !v.tick_voice) lift_finger(v, t, ticks);
  }
  for (const LiftTick& k : ticks) tick(k.string, k.velocity, k.ratio);
}

void StringEngine::tick(std::size_t string, uint8_t velocity, double ratio) {
  // Written as !(x > 0) so that a NaN finger_noise also silences the tick.
  if (!(finger_noise > 0.0)) return;
  const uint8_t n = static_cast<uint8_t>(std::clamp(setup.strings.open[string], 0, 127));
  // The quieter of two levels wins: the noise level less 7 dB, or the lift ratio in dB, with the
  // ratio floored at 1e-6 so a zero ratio stays finite.
  const double level =
      std::min(verra::gain_to_db(finger_noise) - 7.0, verra::gain_to_db(std::max(ratio, 1e-6)));
  pluck::Stroke stroke;
  stroke.width_scale = 3.0;
  stroke.level = level;
  stroke.extra_decay = 172.675;
  stroke.harmonic = 1;
  pluck::Pluck& P = tick_pluck_;
  setup.pluck_into(n, velocity, string, rate, stroke, P);
  if (velocity_gain) {
    const double g = (*velocity_gain)[velocity % 128];
    for (pluck::Partial& q : P.partials) q.amp *= g;
  }
  Voice V = take_voice(n, string, P);
  V.released = true;
  V.tick_voice = true;
  voices.push_back(std::move(V));
  // Ticks begun at one frame share one tick's loudness.
  std::size_t c = 0;
  for (const Voice& v : voices)
    if (v.tick_voice && !v.sympathetic && v.age == 0) ++c;
  if (c <= 1) return;
  const double cd = static_cast<double>(c);
  for (std::size_t j = 0; j < voices.size(); ++j) {
    Voice& v = voices[j];
    if (!v.tick_voice || v.sympathetic || v.age != 0) continue;
    // The newest tick gets 1/c and each earlier one (c−1)/c of what it had. With three ticks in
    // one frame the first goes 1 → 1/2 → 1/3 and the others also end at 1/3, so together they
    // sound like one tick. Scaling reference as well keeps the prune threshold in step with the
    // new amplitude.
    const double f = j + 1 == voices.size() ? 1.0 / cd : (cd - 1.0) / cd;
    for (Osc& o : v.oscs) {
      o.re *= f;
      o.im *= f;
    }
    v.reference *= f;
  }
}

}  // namespace fretverra_core::stream::strings
