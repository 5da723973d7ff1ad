// The piano strings bridge heard: pitches over the bass's range and at every rate, bends,
// vibratos and harmonics measured in the rendered sound; a golden phrase; layers beside a
// string engine; no allocation while notes only sound.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "engine/render.h"
#include "engine/stream/layers/layer_mix.h"
#include "engine/stream/strings/string_engine.h"
#include "engine/tests/piano_bridge.h"
#include "testing/alloc_hook.h"
#include "testing/in_child.h"
#include "testing/peak_near.h"
#include "testing/sample_hash.h"

namespace fretverra_core::stream::piano {
namespace {

using midi::Art;
using midi::EventKind;
using testing::bridge_at;
using testing::Out;
using testing::render;
using verra::testing::peak_near;

// Rate for every test here except EveryRatePlaysInTune, which loops over its own rates.
constexpr double kRate = 48000.0;

// Interval from ref up to f in cents: positive above ref, negative below, and 1200 for f = 2 ×
// ref.
double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }

// The fundamental the piano model gives a key.
double model_hz(const PianoStrings& b, uint8_t key) {
  // The model is indexed from key 21, so key 28 reads index 7; every key passed here must be 21 or
  // more.
  return b.synth.model->fundamental(std::size_t(key) - 21);
}

// Left channel only, from `from` seconds for `seconds` seconds. At 48000 Hz, from 0.1 and 0.5 s
// give frames 4800 to 28800. The slice must lie inside the rendered length.
std::span<const float> window(const Out& o, double rate, double from, double seconds) {
  return std::span<const float>(o.left).subspan(std::size_t(from * rate),
                                                std::size_t(seconds * rate));
}

// Returns NaN at the first non-finite sample. A NaN compared with EXPECT_GT fails, so callers
// catch blow-ups as well as silence.
double peak(const Out& o) {
  double top = 0.0;
  for (const std::vector<float>* ch : {&o.left, &o.right})
    for (float x : *ch) {
      if (!std::isfinite(x)) return std::nan("");
      top = std::max(top, double(std::abs(x)));
    }
  return top;
}

// Each key gets a fresh bridge. Keys 47 to 65 lie above the top open string (43). The window
// starts 0.1 s in, past the attack, and allows 2 cents.
TEST(PianoStringsPhysics, PluckedNotesSoundAtTheModelsPitch) {
  for (uint8_t key : {28, 33, 40, 47, 55, 60, 65}) {
    auto b = bridge_at(kRate);
    b->event(0, EventKind::NoteOn(key, 100));
    const Out o = render(*b, std::size_t(0.6 * kRate));
    const double want = model_hz(*b, key);
    EXPECT_NEAR(cents(peak_near(window(o, kRate, 0.1, 0.5), want, kRate), want), 0.0, 2.0)
        << "key " << int(key);
  }
}

// Whole blocks (piece 0) and 128-frame pieces at three rates, so tuning may depend neither on the
// rate nor on how a block is split.
TEST(PianoStringsPhysics, EveryRatePlaysInTune) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (std::size_t piece : {std::size_t(0), std::size_t(128)}) {
      auto b = bridge_at(rate);
      b->event(0, EventKind::NoteOn(45, 100));
      const Out o = render(*b, std::size_t(0.5 * rate), piece);
      EXPECT_GT(peak(o), 1e-3) << rate;  // and finite
      const double want = model_hz(*b, 45);
      EXPECT_NEAR(cents(peak_near(window(o, rate, 0.1, 0.3), want, rate), want), 0.0, 2.0)
          << rate << " piece " << piece;
    }
  }
}

// The articulation comes before its note-on, at full amount. The player tests land a full bend at
// 200 cents by 0.75 s, so the window from 0.8 s hears only the landed pitch.
TEST(PianoStringsPhysics, BendOf200CentsLands) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteArt(45, 127, Art::BEND, 0));
  b->event(0, EventKind::NoteOn(45, 100));
  const Out o = render(*b, std::size_t(1.3 * kRate));
  const double want = model_hz(*b, 45) * std::exp2(200.0 / 1200.0);
  EXPECT_NEAR(cents(peak_near(window(o, kRate, 0.8, 0.5), want, kRate), want), 0.0, 3.0);
}

// The pitch is read every 10 ms, giving 200 readings, each in a 60 ms window (2880 frames). Every
// crossing of the mean is a half cycle, so 4 Hz over 2 s gives 16 crossings.
TEST(PianoStringsPhysics, VibratoSwingsAtFourHertz) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteArt(52, 127, Art::VIBRATO, 0));
  b->event(0, EventKind::NoteOn(52, 110));
  const Out o = render(*b, std::size_t(2.6 * kRate), 128);
  const double f = model_hz(*b, 52);
  // The pitch every 10 ms over two seconds.
  std::vector<double> track;
  for (double t = 0.5; t < 2.5; t += 0.01)
    track.push_back(peak_near(window(o, kRate, t, 0.06), f, kRate));
  // low starts high so that the first reading replaces it.
  double mean = 0.0, low = 1e9, high = 0.0;
  for (double x : track) {
    mean += x;
    low = std::min(low, x);
    high = std::max(high, x);
  }
  mean /= double(track.size());
  int crossings = 0;
  for (std::size_t k = 1; k < track.size(); ++k)
    if ((track[k - 1] - mean) * (track[k] - mean) < 0.0) ++crossings;
  EXPECT_NEAR(crossings, 16, 2);  // 4 Hz over 2 s
  // A loose bound on the swing from lowest to highest reading, since 60 ms windows smear the
  // pitch.
  EXPECT_GT(cents(high, low), 20.0);
}

// Key 40 is 12 semitones above the open 28, which makes it harmonic 2 of the lowest string. The
// target is therefore twice the model pitch of key 28, not the model pitch of key 40.
TEST(PianoStringsPhysics, HarmonicTwoSoundsAnOctaveUp) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteArt(40, 100, Art::HARMONIC, 0));
  b->event(0, EventKind::NoteOn(40, 100));
  const Out o = render(*b, std::size_t(0.6 * kRate));
  const double open = model_hz(*b, 28);
  const std::span<const float> x = window(o, kRate, 0.1, 0.5);
  EXPECT_NEAR(cents(peak_near(x, 2.0 * open, kRate), 2.0 * open), 0.0, 3.0);
  // The open string's own pitch is all but gone.
  EXPECT_GT(verra::testing::magnitude_at(x, 2.0 * open, kRate),
            10.0 * verra::testing::magnitude_at(x, open, kRate));
}

// ---- one phrase, every path ----

std::vector<midi::Event> golden_phrase() {
  // Events are kept in push order, not sorted by time.
  std::vector<midi::Event> ev;
  auto at = [&](double t, EventKind k) { ev.push_back({k, t, 0}); };
  double t = 0.0;
  // Articulations 1 to 10, each on its own key from 41 to 50. Each note lasts 0.15 s but the next
  // one starts 0.1 s later, so every move after the first finds a note still held.
  for (uint8_t art = 1; art <= 10; ++art) {  // palm mute .. harmonic
    const uint8_t key = uint8_t(40 + art);
    at(t, EventKind::NoteArt(key, 90, art, 0));
    at(t, EventKind::NoteOn(key, 100));
    at(t + 0.15, EventKind::NoteOff(key));
    t += 0.1;  // overlapping: legato moves find a note before them
  }
  // After the loop t is 1.0. A harmonic at amount 0 on 52 is bent 50 ms in, and t then moves to
  // 1.25 for the pedal section.
  at(t, EventKind::NoteArt(52, 0, Art::HARMONIC, 0));
  at(t, EventKind::NoteOn(52, 90));
  at(t + 0.05, EventKind::NoteBend(52, 150));
  at(t + 0.2, EventKind::NoteOff(52));
  t += 0.25;
  // Sustain and soft go down with a three-note strum. Sostenuto comes 50 ms after the notes are
  // released, and all pedals lift 0.3 s in.
  at(t, EventKind::Sustain(127));
  at(t, EventKind::Soft(127));
  at(t, EventKind::Strum(0, 3, false));
  for (uint8_t key : {40, 45, 50}) at(t, EventKind::NoteOn(key, 95));
  for (uint8_t key : {40, 45, 50}) at(t + 0.1, EventKind::NoteOff(key));
  at(t + 0.15, EventKind::Sostenuto(127));
  at(t + 0.3, EventKind::Sustain(0));
  at(t + 0.3, EventKind::Sostenuto(0));
  at(t + 0.3, EventKind::Soft(0));
  // The last event is a velocity-0 note-on, which the player passes on as a key down of velocity
  // 0.
  at(t + 0.35, EventKind::NoteOn(57, 0));
  return ev;
}

// Fixed seed 42, with eq_500 set so the equaliser runs. Left and right are hashed as one run, so a
// change in either channel changes the hash.
std::string phrase_hash(bool amp) {
  params::Params p;
  EXPECT_TRUE(p.set("amp_on", amp ? 1 : 0).ok());
  EXPECT_TRUE(p.set("eq_500", -3).ok());
  auto b = bridge_at(kRate, p, 42);
  const RenderedChannels out = render_offline_watched(*b, golden_phrase(), kRate, 0.2, {});
  std::vector<double> both = out.left;
  both.insert(both.end(), out.right.begin(), out.right.end());
  return verra::testing::samples_hash(both.data(), both.size());
}

// Every render builds a new bridge, so a mismatch between the runs shows state shared outside it
// or a dependence on the code path.
TEST(PianoStringsGolden, PhraseRendersTheSameEverywhere) {
  for (bool amp : {false, true}) {
    SCOPED_TRACE(amp ? "amplifier on" : "amplifier off");
    const std::string want =
        amp ? "32842acf5870b34f0aa9190650d87ad6ff5dba54010b92c4cd510ef1edc5d836"
            : "f5d70b8221a5c1ce9ca84fce3f97e931d4d2e344d076c72569450247f6f98534";
    const std::string first = phrase_hash(amp);
    EXPECT_EQ(phrase_hash(amp), first);
    // The portable path is forced for one run and switched back off before the later runs.
    verra::force_portable(true);
    EXPECT_EQ(phrase_hash(amp), first);
    verra::force_portable(false);
    IN_CHILD(EXPECT_EQ(phrase_hash(amp), first));
    // The stored hash is checked last, so the consistency checks above report first.
    EXPECT_EQ(first, want);
  }
}

// ---- beside a string engine ----

Out layered(std::size_t piece, bool serial) {
  layers::LayerMix mix(kRate);
  // `serial` picks rendering on the calling thread over the pool.
  mix.render_on_calling_thread(serial);
  layers::LayerSettings piano_layer, string_layer;
  piano_layer.level_db = -2.0f;
  string_layer.octave = 1;
  mix.set(0, bridge_at(kRate), piano_layer);
  mix.set(1, std::make_unique<strings::StringEngine>(params::Params(), kRate, 3), string_layer);
  Out out;
  for (int blk = 0; blk < 12; ++blk) {
    if (blk % 3 == 0) {
      mix.event(7, EventKind::NoteArt(uint8_t(40 + blk), 100, Art::VIBRATO, 0));
      mix.event(7, EventKind::NoteOn(uint8_t(40 + blk), 100));
    }
    if (blk == 7) mix.event(0, EventKind::NoteOff(40));
    const Out o = render(mix, BLOCK, piece);
    out.left.insert(out.left.end(), o.left.begin(), o.left.end());
    out.right.insert(out.right.end(), o.right.begin(), o.right.end());
  }
  return out;
}

// Pool and single-thread runs must match bit for bit, in whole blocks and in pieces.
TEST(PianoStringsLayers, SameSoundOnThePoolAndOnOneThread) {
  for (std::size_t piece : {std::size_t(0), std::size_t(128)}) {
    const Out pool = layered(piece, false), one = layered(piece, true);
    EXPECT_EQ(pool.left, one.left) << piece;
    EXPECT_EQ(pool.right, one.right) << piece;
    EXPECT_GT(peak(pool), 1e-3);
  }
}

// ---- the real-time rule ----

TEST(PianoStrings, SoundingPiecesAllocateNothing) {
  params::Params p;
  // An equaliser band is set so that the eq runs inside the measured scope.
  ASSERT_TRUE(p.set("eq_1k", 2).ok());
  auto b = bridge_at(kRate, p);
  b->event(0, EventKind::NoteArt(45, 127, Art::VIBRATO, 0));
  b->event(0, EventKind::NoteOn(45, 100));
  b->event(0, EventKind::NoteArt(52, 127, Art::BEND, 0));
  b->event(0, EventKind::NoteOn(52, 100));
  b->event(0, EventKind::NoteArt(40, 127, Art::PALM_MUTE, 0));
  b->event(0, EventKind::NoteOn(40, 100));
  // 2048 frames are rendered before the scope, so voice starts and first-use work happen outside
  // it.
  render(*b, 2048, 128);
  std::vector<float> l(128), r(128);
  verra::testing::RealtimeScope rt;
  // The loop covers 80 × 128 = 10240 frames. The palm mute's release at 5760 frames comes at i =
  // 29, since (5760 - 2048) / 128 = 29.
  for (int i = 0; i < 80; ++i) {  // the palm mute's key-up falls in here
    // Bends on key 45 every tenth piece, at amounts 0, 10, ..., 70, at offset 3.
    if (i % 10 == 0) b->event(3, EventKind::NoteBend(45, int16_t(i)));
    if (i == 20) b->event(0, EventKind::Sustain(127));
    if (i == 30) b->event(0, EventKind::NoteOff(45));
    if (i == 40) b->event(0, EventKind::Level(-2.0f));
    b->process_piece(l, r);
  }
  EXPECT_EQ(rt.allocations(), 0u);
  // Voices still sound at the end, so the scope measured sounding pieces, not silence.
  EXPECT_GT(b->active_voices(), 0u);
}

}  // namespace
}  // namespace fretverra_core::stream::piano
