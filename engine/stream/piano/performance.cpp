/*
 * Turns guitar-style MIDI events into events for a piano engine (PianoKeys). A note-on picks up a
 * waiting articulation, which may release the previous key, scale the velocity, mark a harmonic or
 * schedule an early note-off, and then starts a per-key pitch curve. event takes incoming events
 * and pushes piano events at their offsets. step must run once per rendered call of n frames: it
 * ages the curves, glides bends, sets voice cents and fires the scheduled note-offs that fall
 * inside the call. The moving, pending_arts and pending_offs lists carry state between the two.
 */
#include "engine/stream/piano/performance.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include "base/convert.h"
#include "engine/stream/engine.h"

namespace fretverra_core::stream::piano {

namespace {

using midi::Art;
using midi::Tag;
using PianoEvent = ivorykit::midi::EventKind;

// Keys a player can hold at once, and note-offs scheduled at once before the lists grow.
constexpr std::size_t kKeys = 128;
constexpr std::size_t kOffs = 256;

// A pitch curve's depth: a vibrato swings up to 52 cents, a bend rises up to 200.
constexpr double kVibratoCents = 52.0;
// Full depth is reached at amount 127: a BEND rises 200 cents, and a vibrato peaks at 52 cents.
constexpr double kBendCents = 200.0;
// The time constant of a NoteBend's glide, seconds.
constexpr double kBendGlide = 0.02;

// Intervals over an open string at which harmonics 2..6 sound, in semitones.
constexpr std::array<std::pair<int, std::size_t>, 5> kHarmonics{
    {{12, 2}, {19, 3}, {24, 4}, {28, 5}, {31, 6}}};

// Cubic ease 3x² - 2x³, giving 0 at 0, 0.5 at 0.5 and 1 at 1; it is only called with x already
// clamped to 0..1.
double smoothstep(double x) { return (3.0 - 2.0 * x) * x * x; }

}  // namespace

uint8_t scaled_velocity(uint8_t velocity, double p) {
  // Scales the velocity by 10^(p/40). So p = -12 roughly halves it (100 becomes 50), and p = -3
  // gives about 0.84 (100 becomes 84). The clamp keeps the result in 1..127, so a scaled note
  // never reaches velocity 0.
  const double v = verra::round_half_away(double(velocity) * std::pow(10.0, p / 40.0));
  return static_cast<uint8_t>(std::clamp(v, 1.0, 127.0));
}

Performance::Performance(std::vector<uint8_t> open, double sample_rate, double grow)
    : open_strings(std::move(open)), rate(sample_rate), vibrato_grow(grow) {
  // The lists are reserved to these sizes up front, so pushing to them only allocates when more
  // entries than this are in use at once.
  pending_arts.reserve(kKeys);
  moving.reserve(kKeys + 1);
  pending_offs.reserve(kOffs);
}

void Performance::event(std::size_t offset, midi::EventKind kind, PianoKeys& piano) {
  const std::size_t at = clamp_offset(offset);
  const uint8_t k = kind.key();
  switch (kind.tag()) {
    case Tag::NoteOn:
      // A velocity-0 note-on goes to the piano as a key-down with velocity 0, bypassing
      // articulations and the moving list.
      if (kind.velocity() == 0) {
        piano.push(at, PianoEvent::key_down(k, 0));
      } else {
        note_start(at, k, kind.velocity(), piano);
      }
      return;
    case Tag::NoteOff:
      // Drops the key's pitch curve and any note-off scheduled for it, since the key is released
      // here.
      std::erase_if(moving, [k](const Moving& m) { return m.key == k; });
      std::erase_if(pending_offs, [k](const PendingOff& o) { return o.key == k; });
      piano.push(at, PianoEvent::key_up(k));
      return;
    case Tag::Sustain:
    case Tag::Sostenuto:
    case Tag::Soft:
      // The pedal tags are the piano's own 2..4.
      piano.push(at, PianoEvent::make(kind.bytes[0], kind.value()));
      return;
    case Tag::NoteArt: {
      std::erase_if(pending_arts, [k](const PendingArt& a) { return a.key == k; });
      // Kept until the next note-on of this key; a newer articulation for the same key replaces
      // the older one.
      pending_arts.push_back({kind.art(), k, kind.amount()});
      return;
    }
    case Tag::NoteBend:
      // Only sets the target; step glides bend toward it. A key that is not in the moving list
      // ignores the bend.
      for (Moving& m : moving)
        if (m.key == k) m.bend_target = kind.bend_cents();
      return;
    case Tag::Level: {
      // Changes nothing in the piano; it keeps its place in the queue.
      uint64_t word = PianoEvent::NoChange;
      // Copies bytes 4..7 of the Level event into the same byte positions of the NoChange word.
      for (std::size_t b = 4; b < 8; ++b) word |= uint64_t(kind.bytes[b]) << (8 * b);
      piano.push(at, PianoEvent{word});
      return;
    }
    default:
      return;  // strums, keyboard and lead style, dropped events
  }
}

void Performance::note_start(std::size_t offset, uint8_t k, uint8_t v, PianoKeys& piano) {
  uint8_t art = Art::PLUCK;
  uint8_t amount = 0;
  if (auto it = std::find_if(pending_arts.begin(), pending_arts.end(),
                             [k](const PendingArt& a) { return a.key == k; });
      it != pending_arts.end()) {
    art = it->art;
    amount = it->amount;
    pending_arts.erase(it);
  }
  const double a = amount / 127.0;

  // previous is the most recently started moving key other than k, which is the key a hammer-on,
  // pull-off or slide leaves.
  std::optional<uint8_t> previous;
  for (auto it = moving.rbegin(); it != moving.rend(); ++it)
    if (it->key != k) {
      previous = it->key;
      break;
    }
  // Restarting k drops its old curve, so only the new one is stepped.
  std::erase_if(moving, [k](const Moving& m) { return m.key == k; });

  double p = 0.0;
  // Dead notes and hammer-ons get p = -12, which halves the velocity; a palm mute gets down to -3
  // as the amount grows.
  if (art == Art::DEAD || art == Art::HAMMER_ON) p = -12.0;
  if (art == Art::PALM_MUTE) p = -3.0 * a;
  const uint8_t vel = scaled_velocity(v, p);

  Moving m;
  m.amount = a;
  m.key = k;
  switch (art) {
    case Art::HAMMER_ON:
    case Art::PULL_OFF:
      // Released at the same offset but pushed before the new key-down below, so the piano sees
      // the old key go up first.
      if (previous) piano.push(offset, PianoEvent::key_up(*previous));
      break;
    case Art::SLIDE:
      if (previous) {
        piano.push(offset, PianoEvent::key_up(*previous));
        // The distance in semitones from the old key to the new one. Going from 60 to 62 gives -2,
        // so the note starts 200 cents flat and reaches pitch after max(amount/127, 0.03) seconds.
        m.slide_from = double(int(*previous) - int(k));
        m.slide_time = std::max(a, 0.03);
        m.art = Art::SLIDE;
      }
      break;
    case Art::SLIDE_IN:
      // Slides in from amount semitones below, or from 2 below when amount is 0, over 0.12 s.
      m.slide_from = amount == 0 ? -2.0 : -double(amount);
      m.slide_time = 0.12;
      m.art = Art::SLIDE_IN;
      break;
    case Art::BEND:
    case Art::VIBRATO:
    case Art::VIBRATO_GROW:
      m.art = art;
      break;
    case Art::HARMONIC:
      // Tries the intervals in table order and takes the first open string lying exactly that far
      // below k. For example, with an open string at 40, key 52 becomes harmonic 2 on that string.
      for (const auto& harmonic : kHarmonics) {
        const int interval = harmonic.first;
        auto s = std::find_if(open_strings.begin(), open_strings.end(),
                              [&](uint8_t o) { return int(k) == int(o) + interval; });
        if (s != open_strings.end()) {
          piano.set_harmonic(k, *s, std::size_t(s - open_strings.begin()), harmonic.second);
          break;
        }
      }
      break;
    case Art::PALM_MUTE:
      pending_offs.push_back(
          {k, offset + uint64_t(rate * ((1.0 - a) * 0.3 + 0.12))});
      break;
    case Art::DEAD:
      // Dead notes stop after 0.03 s, which is 1440 frames at 48000 Hz.
      pending_offs.push_back({k, offset + uint64_t(rate * 0.03)});
      break;
    default:
      break;
  }
  piano.push(offset, PianoEvent::key_down(k, vel));
  // Every started note is recorded, plucks too, so it can serve as previous for the next note.
  moving.push_back(m);
}

void Performance::step(std::size_t n, PianoKeys& piano) {
  // One-pole glide applied once per call. With n = 480 at 48000 Hz, 0.01 s against 0.02 s moves
  // the bend 1 - e^-0.5, about 39% of the way to its target.
  const double glide = 1.0 - std::exp(-(double(n) / rate) / kBendGlide);
  constexpr double pi = std::numbers::pi;
  for (Moving& m : moving) {
    // The curve is evaluated once, at the call's start time, and held for the whole call.
    const double t = double(m.age) / rate;
    m.bend += (m.bend_target - m.bend) * glide;
    double p = m.bend;
    switch (m.art) {
      case Art::BEND: {
        // The bend rises between 0.25 s and 0.75 s after the note starts.
        const double x = std::clamp((t - 0.25) * 2.0, 0.0, 1.0);
        p += smoothstep(x) * m.amount * kBendCents;
        break;
      }
      case Art::VIBRATO:
        // (1 - cos) / 2 swings between 0 and 1 at 4 Hz, so the pitch only goes up; the depth ramps
        // in over the first 0.1 s.
        p += (1.0 - std::cos(8.0 * pi * t)) * std::min(t / 0.1, 1.0) * m.amount * kVibratoCents *
             0.5;
        break;
      case Art::VIBRATO_GROW: {
        // The depth fades in from a third of vibrato_grow up to all of it, with vibrato_grow
        // floored at 0.05 s.
        const double y =
            std::clamp((t / std::max(vibrato_grow, 0.05) - 1.0 / 3.0) / (2.0 / 3.0), 0.0, 1.0);
        p += (1.0 - std::cos(8.0 * pi * t)) * smoothstep(y) * m.amount * kVibratoCents * 0.5;
        break;
      }
      default:
        break;
    }
    if (m.slide_from != 0.0)
      p += (1.0 - std::min(t / std::max(m.slide_time, 0.001), 1.0)) * m.slide_from * 100.0;
    // Voices are left alone for plain notes with nothing to apply; every voice on this key gets
    // the same cents.
    if (m.art != 0 || m.bend_target != 0.0 || p != 0.0) {
      const std::size_t index = std::size_t(m.key) - ivorykit::stream::synth::LOWEST_KEY;
      const std::size_t count = piano.voice_count();
      for (std::size_t i = 0; i < count; ++i)
        if (piano.voice_key(i) == index) piano.set_voice_cents(i, p);
    }
    m.age += n;
  }
  std::erase_if(pending_offs, [&](PendingOff& o) {
    // A note-off whose time falls inside this call fires at that frame; otherwise its count drops
    // by n. With 1500 left and n = 1024, 476 remain. One at exactly n is kept with 0 left and
    // fires at offset 0 of the next call.
    if (o.frames_left >= n) {
      o.frames_left -= n;
      return false;
    }
    piano.push(clamp_offset(o.frames_left), PianoEvent::key_up(o.key));
    return true;
  });
}

}  // namespace fretverra_core::stream::piano
