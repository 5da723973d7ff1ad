/*
 * Tests StringEngine at three levels: on rendered audio (pitch in cents, bends, vibrato rate,
 * finite output with no DC offset), in its block loop (event order, sustain pedal, dropping of
 * faded voices, offset clamping, strums, timing counts, no allocation while playing) and in single
 * steps (fret choice, legato reach, keyboard mode, incidental noises, articulations, ticks,
 * seeding, the body, amp and room parts). Events are only queued with a frame offset and take
 * effect in process or process_piece. The tests read and set the engine's public state (voices,
 * queued, trills, noise_cx, hand_at, now, gather) and call play_on, tick and perform directly.
 */
#include "engine/stream/strings/string_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/cpu.h"
#include "engine/stream/strings/articulations.h"
#include "engine/stream/strings/strums.h"
#include "testing/alloc_hook.h"
#include "testing/peak_near.h"

namespace fretverra_core::stream::strings {
namespace {

using midi::Art;
using midi::EventKind;
using params::Params;

constexpr double kRate = 48000.0;

// The default sound with its deliberate glide and wander switched off.
Params steady() {
  Params p;
  // Without pluck variation and pitch glide, the measured pitch sits on the key, so the tests can
  // use a tolerance of a few cents.
  EXPECT_TRUE(p.set("pluck_vary", 0.0).ok());
  EXPECT_TRUE(p.set("pitch_glide", 0.0).ok());
  return p;
}

// Takes Params by value, so the caller's set is left unchanged. A set that fails reports the
// parameter's name.
Params with(Params p, std::initializer_list<std::pair<const char*, double>> values) {
  for (const auto& [name, value] : values) EXPECT_TRUE(p.set(name, value).ok()) << name;
  return p;
}

struct Out {
  std::vector<float> left, right;
};

// Renders whole blocks until at least `frames` frames are out.
Out render(StringEngine& e, std::size_t frames) {
  Out o;
  std::vector<float> l(BLOCK), r(BLOCK);
  while (o.left.size() < frames) {
    e.process(l, r);
    o.left.insert(o.left.end(), l.begin(), l.end());
    o.right.insert(o.right.end(), r.begin(), r.end());
  }
  return o;
}

void block(StringEngine& e) { render(e, 1); }

// Gives a frequency found in x near `near` (the callers pass the result to cents), with the rate
// fixed at kRate.
double peak_near(std::span<const float> x, double near) {
  return verra::testing::peak_near(x, near, kRate);
}

// cents(880, 440) is 1200. key_hz puts key 69 at 440 Hz in equal temperament, so key 57 is 220 Hz.
double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }
double key_hz(int key) { return 440.0 * std::exp2((key - 69) / 12.0); }

std::size_t count_if_voices(const StringEngine& e, auto pred) {
  std::size_t c = 0;
  for (const Voice& v : e.voices) c += pred(v) ? 1 : 0;
  return c;
}

// ---- physics on rendered audio ----

TEST(StringEnginePhysics, FundamentalMatchesTheKeyAcrossTheRange) {
  // Skips the first 4800 frames (0.1 s) of attack and measures over the next 0.5 s, for keys from
  // 40 to 88.
  for (int key : {40, 47, 55, 64, 76, 88}) {
    StringEngine e(steady(), kRate, 1);
    e.event(0, EventKind::NoteOn(static_cast<uint8_t>(key), 100));
    const Out o = render(e, 48000);
    const std::span<const float> x(o.left.data() + 4800, 24000);
    EXPECT_NEAR(cents(peak_near(x, key_hz(key)), key_hz(key)), 0.0, 2.0) << "key " << key;
  }
}

// The note starts at key 57. Measured in the second second, once the bend has arrived, the pitch
// must be key 59's, within 3 cents.
TEST(StringEnginePhysics, BendOf200CentsArrives) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::NoteArt(57, 127, Art::BEND, 0));
  e.event(0, EventKind::NoteOn(57, 100));
  const Out o = render(e, 96000);
  const std::span<const float> x(o.left.data() + 48000, 36000);
  EXPECT_NEAR(cents(peak_near(x, key_hz(59)), key_hz(59)), 0.0, 3.0);
}

TEST(StringEnginePhysics, VibratoOscillatesAtItsRate) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::NoteArt(76, 127, Art::VIBRATO, 0));
  e.event(0, EventKind::NoteOn(76, 110));
  const Out o = render(e, 3 * 48000);
  // Pitch every 10 ms over two seconds after the vibrato has grown.
  std::vector<double> track;
  // Windows of 2880 frames (60 ms), a new one every 480 frames (10 ms), from 0.5 s up to 2.5 s.
  for (std::size_t at = 24000; at + 2880 < 24000 + 96000; at += 480)
    track.push_back(peak_near(std::span<const float>(o.left.data() + at, 2880), key_hz(76)));
  double mean = 0.0;
  for (double f : track) mean += f;
  mean /= static_cast<double>(track.size());
  int crossings = 0;
  // Counts sign changes around the mean pitch. Two are made in each period.
  for (std::size_t k = 1; k < track.size(); ++k)
    if ((track[k - 1] - mean) * (track[k] - mean) < 0.0) ++crossings;
  // 4 Hz over 2 s: 16 crossings.
  EXPECT_NEAR(crossings, 16, 2);
}

// Default settings, glide and variation included. Three notes, one of them released partway
// through. Every sample must be finite, the peak must be above 1e-3, and the mean must stay below
// a thousandth of the peak.
TEST(StringEnginePhysics, DefaultsGiveFiniteOutputWithoutDc) {
  StringEngine e(Params(), kRate, 3);
  for (uint8_t k : {40, 52, 64}) e.event(0, EventKind::NoteOn(k, 100));
  e.event(20000, EventKind::NoteOff(40));
  const Out o = render(e, 96000);
  double sum = 0.0, peak = 0.0;
  for (float s : o.left) {
    ASSERT_TRUE(std::isfinite(s));
    sum += s;
    peak = std::max(peak, std::fabs(static_cast<double>(s)));
  }
  EXPECT_GT(peak, 1e-3);
  EXPECT_LT(std::fabs(sum / static_cast<double>(o.left.size())), 1e-3 * peak);
}

// ---- the block loop ----

TEST(StringEngineLoop, OffComesBeforeOnAtOneOffset) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::NoteOn(60, 100));
  block(e);
  // The note-on is queued before the note-off at the same offset, yet the off is handled first. So
  // the new note survives unreleased instead of being cut at once.
  e.event(100, EventKind::NoteOn(60, 100));
  e.event(100, EventKind::NoteOff(60));
  block(e);
  ASSERT_FALSE(e.voices.empty());
  EXPECT_FALSE(e.voices.back().released);
  EXPECT_EQ(e.voices.back().key, 60);
}

TEST(StringEngineLoop, SustainPedalHoldsAndReleases) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::Sustain(127));
  e.event(0, EventKind::NoteOn(60, 100));
  // The key is let go while the pedal is down, so the voice is only marked pedal_held. Lifting the
  // pedal releases it and raises its damping.
  e.event(500, EventKind::NoteOff(60));
  block(e);
  ASSERT_EQ(e.voices.size(), 1u);
  EXPECT_TRUE(e.voices[0].pedal_held);
  EXPECT_FALSE(e.voices[0].released);
  e.event(0, EventKind::Sustain(0));
  block(e);
  EXPECT_TRUE(e.voices[0].released);
  EXPECT_FALSE(e.voices[0].pedal_held);
  // max(release, 0.001) keeps the bound finite when release is zero.
  EXPECT_GE(e.voices[0].damping, 6.907 / std::max(e.voices[0].release, 0.001));
}

// Voices are dropped once they fall below 1e-5 of their reference size. Scaling one voice to 3e-5
// and the other to 0.5e-5 leaves only key 40.
TEST(StringEngineLoop, VoicesEndBelowAHundredThousandthOfTheirBirthSize) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::NoteOn(40, 100));
  e.event(0, EventKind::NoteOn(64, 100));
  block(e);
  ASSERT_EQ(e.voices.size(), 2u);
  // Scale the voices to just above and well below the cut.
  const double targets[2] = {3e-5, 0.5e-5};
  for (int k = 0; k < 2; ++k) {
    Voice& v = e.voices[k];
    // Multiplying re and im by f rescales the voice so its present size becomes the target times
    // its reference.
    const double f = targets[k] * v.reference / present_size(v);
    for (Osc& o : v.oscs) o.re *= f, o.im *= f;
  }
  block(e);
  ASSERT_EQ(e.voices.size(), 1u);
  EXPECT_EQ(e.voices[0].key, 40);
}

// An offset past the end of the buffer clamps to its last frame. After the block the voice is one
// frame old and the first 1023 frames are silent. process_piece clamps the same way to its own 128
// frames.
TEST(StringEngineLoop, OffsetsClampToTheBlockOrPiece) {
  {
    StringEngine e(steady(), kRate, 1);
    e.event(5000, EventKind::NoteOn(60, 100));
    const Out o = render(e, 1);
    ASSERT_EQ(e.voices.size(), 1u);
    EXPECT_EQ(e.voices[0].age, 1u);
    for (std::size_t j = 0; j < 1023; ++j) ASSERT_EQ(o.left[j], 0.0f);
  }
  {
    StringEngine e(steady(), kRate, 1);
    e.event(5000, EventKind::NoteOn(60, 100));
    std::vector<float> l(128), r(128);
    e.process_piece(l, r);
    ASSERT_EQ(e.voices.size(), 1u);
    EXPECT_EQ(e.voices[0].age, 1u);
  }
}

// A piece with no frames plays nothing and keeps the queued note-on for the next block.
TEST(StringEngineLoop, ZeroFramePieceKeepsTheQueue) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::NoteOn(60, 100));
  std::vector<float> none;
  e.process_piece(none, none);
  EXPECT_TRUE(e.voices.empty());
  EXPECT_EQ(e.queued.size(), 1u);
  block(e);
  EXPECT_EQ(e.voices.size(), 1u);
}

// The strum gathers only the note-ons at its own frame, offset 0. Key 76 at frame 600 is played as
// a plain note. The longer render lets every strummed strike happen before the voices are counted.
TEST(StringEngineLoop, StrumTakesOnlyTheNotesOfItsFrame) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::Strum(0, 4, false));
  for (uint8_t k : {40, 47, 52}) e.event(0, EventKind::NoteOn(k, 100));
  e.event(600, EventKind::NoteOn(76, 100));
  block(e);
  render(e, 48000);  // all strikes played
  EXPECT_EQ(count_if_voices(e, [](const Voice& v) { return v.strummed; }), 3u);
  EXPECT_EQ(count_if_voices(e, [](const Voice& v) { return v.key == 76 && !v.strummed; }), 1u);
}

// take_parts sums the timing counts since its last call and then resets them; last_piece holds the
// counts of the latest block only. Nothing is counted while MEASURING is false. With it set, a
// quiet block is one piece of one segment, and a block with a note at frame 10 is split into two
// segments. So the sums are 2 pieces and 3 segments.
TEST(StringEngineLoop, QuietBlockCountsOneSpanAndMeasuresOnlyWhenAsked) {
  StringEngine e(steady(), kRate, 1);
  block(e);
  EXPECT_EQ(e.take_parts(), StageTimes{});
  MEASURING.store(true);
  block(e);
  e.event(10, EventKind::NoteOn(60, 100));
  block(e);
  MEASURING.store(false);
  const StageTimes last = e.last_piece();
  EXPECT_EQ(last.piece_count, 1u);
  EXPECT_EQ(last.segments, 2u);
  EXPECT_EQ(last.note_starts, 1u);
  const StageTimes parts = e.take_parts();
  EXPECT_EQ(parts.piece_count, 2u);
  EXPECT_EQ(parts.segments, 3u);
  EXPECT_EQ(parts.voices, 1u);
  EXPECT_GT(parts.voices_ns, 0u);
  EXPECT_EQ(e.take_parts(), StageTimes{});
}

// Eight blocks are played first so the four notes are under way. Only the next 20 blocks run
// inside the RealtimeScope that counts allocations.
TEST(StringEngineLoop, SteadyBlocksDoNotAllocate) {
  StringEngine e(Params(), kRate, 1);
  for (uint8_t k : {40, 52, 59, 64}) e.event(0, EventKind::NoteOn(k, 100));
  render(e, 8 * BLOCK);
  std::vector<float> l(BLOCK), r(BLOCK);
  verra::testing::RealtimeScope rt;
  for (int k = 0; k < 20; ++k) e.process(l, r);
  EXPECT_EQ(rt.allocations(), 0u);
}

// A phrase of playing, one group of events per block: note-ons and note-offs, a strum, slides,
// hammer-ons, bends, a trill, harmonics, palm thumps, dead notes, finger squeaks (string
// changes far up the neck) and the sustain pedal.
void play_phrase(StringEngine& e, std::size_t blocks, std::span<float> l, std::span<float> r) {
  for (std::size_t b = 0; b < blocks; ++b) {
    switch (b % 12) {
      case 0:
        for (uint8_t k : {40, 47, 52}) e.event(3, EventKind::NoteOn(k, 100));
        break;
      case 1:
        e.event(0, EventKind::Strum(0, 4, b % 24 == 1));
        for (uint8_t k : {43, 50, 55, 59}) e.event(1, EventKind::NoteOn(k, 90));
        break;
      case 2:
        e.event(0, EventKind::NoteArt(62, 64, Art::SLIDE, 0));
        e.event(0, EventKind::NoteOn(60, 100));
        e.event(40, EventKind::NoteOn(62, 100));
        break;
      case 3:
        e.event(0, EventKind::NoteArt(64, 100, Art::HAMMER_ON, 0));
        e.event(5, EventKind::NoteOn(64, 100));
        e.event(6, EventKind::NoteArt(67, 100, Art::BEND, 200));
        e.event(7, EventKind::NoteOn(67, 110));
        e.event(90, EventKind::NoteBend(67, 150));
        break;
      case 4:
        e.event(0, EventKind::Sustain(127));
        e.event(0, EventKind::NoteArt(69, 64, Art::TRILL, 120));
        e.event(2, EventKind::NoteOn(69, 100));
        e.event(50, EventKind::NoteOff(64));
        break;
      case 5:
        e.event(0, EventKind::NoteArt(52, 100, Art::HARMONIC, 0));
        e.event(1, EventKind::NoteOn(52, 100));
        e.event(2, EventKind::NoteArt(40, 100, Art::PALM_MUTE, 0));
        e.event(3, EventKind::NoteOn(40, 120));
        break;
      case 6:
        e.event(0, EventKind::NoteArt(45, 100, Art::DEAD, 0));
        e.event(0, EventKind::NoteOn(45, 100));
        e.event(10, EventKind::NoteOn(79, 100));  // the hand moves far: a squeak
        e.event(20, EventKind::Sustain(0));
        break;
      case 7:
        e.event(0, EventKind::NoteArt(57, 100, Art::SLIDE_AUTO, 0));
        e.event(0, EventKind::NoteOn(57, 100));
        e.event(30, EventKind::NoteOn(45, 80));  // back down the neck
        break;
      case 8:
        e.event(0, EventKind::StrumOff());
        for (uint8_t k = 40; k < 80; k += 5) e.event(k, EventKind::NoteOff(k));
        break;
      default: break;
    }
    e.process(l, r);
  }
}

// Allocations a freshly built engine makes on the sound thread while playing the phrase.
uint64_t phrase_allocations(const Params& p) {
  StringEngine e(p, kRate, 1);
  std::vector<float> l(BLOCK), r(BLOCK);
  verra::testing::RealtimeScope rt;
  play_phrase(e, 48, l, r);
  return rt.allocations();
}

TEST(StringEngineLoop, PlayingBlocksDoNotAllocate) {
  EXPECT_EQ(phrase_allocations(Params()), 0u);
  EXPECT_EQ(phrase_allocations(with(
                Params(), {{"finger_noise", 0.5}, {"string_sympathy", 0.5}, {"rattle", -30.0}})),
            0u);
}

// Ten seconds of more than any player plays: a 64-note cluster at one frame, notes repeated
// every millisecond and a strum in every block. The voice pool runs out again and again; the
// quietest voice gives its place to the new note and nothing is allocated.
TEST(StringEngineLoop, OverloadTakesOverVoicesWithoutAllocating) {
  // Runs once with keyboard mode off and once with it on. A 64-key cluster arrives every 8 blocks
  // and is released 4 blocks later at the last frame. A new note arrives every 48 frames (1 ms)
  // and a four-string strum in every block.
  for (bool keys : {false, true}) {
    StringEngine e(with(Params(), {{"keyboard_mode", keys ? 1.0 : 0.0}, {"finger_noise", 0.5}}),
                   kRate, 3);
    std::vector<float> l(BLOCK), r(BLOCK);
    bool finite = true;
    const std::size_t pool = e.pool_size();
    const std::size_t blocks = static_cast<std::size_t>(10.0 * kRate) / BLOCK;
    verra::testing::RealtimeScope rt;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b % 8 == 0) {
        for (uint8_t k = 30; k < 94; ++k) e.event(0, EventKind::NoteOn(k, 127));
      }
      e.event(1, EventKind::Strum(static_cast<uint8_t>(b % 3), 4, b % 2 == 1));
      for (uint8_t k : {40, 45, 50, 55}) e.event(1, EventKind::NoteOn(k, 100));
      for (std::size_t f = 2; f < BLOCK; f += 48) {
        e.event(f, EventKind::NoteOn(static_cast<uint8_t>(60 + b % 5), 110));
      }
      if (b % 8 == 4) {
        for (uint8_t k = 30; k < 94; ++k) e.event(BLOCK - 1, EventKind::NoteOff(k));
      }
      e.process(l, r);
      for (std::size_t j = 0; j < BLOCK; ++j)
        finite = finite && std::isfinite(l[j]) && std::isfinite(r[j]);
    }
    EXPECT_EQ(rt.allocations(), 0u) << keys;
    EXPECT_TRUE(finite) << keys;
    // Voice takeovers are counted; more than 100 shows that the pool really ran out.
    EXPECT_GT(e.voices_taken_over, 100u) << keys;
    EXPECT_EQ(e.pool_size(), pool) << keys;  // no voice lost, none added
  }
}

// Twelve hammer-ons and pull-offs on one string, each re-exciting the sounding voice: the
// quietest oscillators make way once its room is full, and nothing is allocated.
TEST(StringEngineLoop, LegatoRunKeepsToTheVoiceRoom) {
  StringEngine e(Params(), kRate, 1);
  std::vector<float> l(BLOCK), r(BLOCK);
  verra::testing::RealtimeScope rt;
  e.event(0, EventKind::NoteOn(45, 100));
  // Keys alternate between 47 by hammer-on and 45 by pull-off, two blocks each. Each one
  // re-excites the voice already sounding, which adds oscillators to it.
  for (int k = 0; k < 12; ++k) {
    const uint8_t key = static_cast<uint8_t>(k % 2 == 0 ? 47 : 45);
    e.event(10, EventKind::NoteArt(key, 100, k % 2 == 0 ? Art::HAMMER_ON : Art::PULL_OFF, 0));
    e.event(11, EventKind::NoteOn(key, 100));
    e.process(l, r);
    e.process(l, r);
  }
  EXPECT_EQ(rt.allocations(), 0u);
  std::size_t most = 0;
  for (const Voice& v : e.voices) most = std::max(most, v.oscs.size());
  // The bound is 4 × kMostPartials oscillators in any one voice.
  EXPECT_LE(most, 4 * fretverra_core::pluck::kMostPartials);
  EXPECT_GT(most, 0u);
  EXPECT_TRUE(std::isfinite(l[0]) && std::isfinite(r[0]));
}

TEST(StringEngineLoop, BodyHeardFromTwoPlacesOnlyWithItsSecondResponse) {
  for (double width : {0.0, 0.6}) {
    StringEngine e(with(steady(), {{"body_mix", 0.5}, {"body_width", width}}), kRate, 1);
    // The second body response exists only when width is above 0. Without it, left and right come
    // out identical.
    EXPECT_EQ(e.body2.has_value(), width > 0.0);
    e.event(0, EventKind::NoteOn(52, 100));
    const Out o = render(e, 4 * BLOCK);
    EXPECT_EQ(o.left == o.right, width == 0.0) << width;
  }
}

TEST(StringEngineLoop, TakenRoomIsNeitherRunNorScaled) {
  const Params p = with(steady(), {{"reverb_amount", 0.5}, {"gain", -6.0}});
  StringEngine a(p, kRate, 1), b(p, kRate, 1);
  // After take_room, b has no room of its own and its output is left unscaled. The handover
  // carries the same room key and out_gain that engine a uses.
  std::optional<RoomHandover> h = b.take_room();
  ASSERT_TRUE(h && h->room);
  EXPECT_EQ(h->room_key, a.room_key);
  EXPECT_FLOAT_EQ(h->out_gain, a.out_gain);
  a.event(0, EventKind::NoteOn(60, 100));
  b.event(0, EventKind::NoteOn(60, 100));
  const Out oa = render(a, BLOCK), ob = render(b, BLOCK);
  // The room adds only a faint early reflection in the first two milliseconds.
  for (std::size_t j = 0; j < 100; ++j)
    EXPECT_NEAR(oa.left[j], ob.left[j] * a.out_gain, 1e-3 * std::fabs(oa.left[j]) + 1e-9);
}

// ---- note start ----

TEST(StringEngineNotes, LegatoReachesTwelveSemitonesNotThirteen) {
  // A hammer-on 12 semitones up is played on the sounding voice, so there is one voice; 13 up
  // starts a second voice.
  for (int up : {12, 13}) {
    StringEngine e(steady(), kRate, 1);
    e.event(0, EventKind::NoteOn(45, 100));
    e.event(300, EventKind::NoteArt(static_cast<uint8_t>(45 + up), 0, Art::HAMMER_ON, 0));
    e.event(300, EventKind::NoteOn(static_cast<uint8_t>(45 + up), 100));
    block(e);
    EXPECT_EQ(e.voices.size(), up == 12 ? 1u : 2u) << up;
  }
}

TEST(StringEngineNotes, HandPositionChoosesTheFret) {
  StringEngine e(steady(), kRate, 1);
  e.hand_at = 7.0;
  e.event(0, EventKind::NoteOn(52, 100));  // fret 2 on string 2, fret 7 on string 1
  block(e);
  ASSERT_EQ(e.voices.size(), 1u);
  EXPECT_EQ(e.voices[0].string, 1u);
  StringEngine near(steady(), kRate, 1);
  near.event(0, EventKind::NoteOn(52, 100));
  block(near);
  EXPECT_EQ(near.voices[0].string, 2u);
}

TEST(StringEngineNotes, KeyboardModeKeepsTheNewest31Uncut) {
  StringEngine e(with(steady(), {{"keyboard_mode", 1.0}}), kRate, 1);
  // Forty keys are pressed one block apart and none is let go; the count is of non-tick voices
  // whose damping is still below 345.35.
  for (int k = 0; k < 40; ++k) {
    e.event(0, EventKind::NoteOn(static_cast<uint8_t>(40 + k), 100));
    block(e);
  }
  EXPECT_EQ(count_if_voices(e, [](const Voice& v) { return !v.tick_voice && v.damping < 345.35; }),
            32u);
}

TEST(StringEngineNotes, SympatheticStringsRingOnlyWhenAsked) {
  for (double s : {0.0, 1.0}) {
    StringEngine e(with(steady(), {{"string_sympathy", s}}), kRate, 1);
    e.event(0, EventKind::NoteOn(52, 100));
    block(e);
    const std::size_t rings = count_if_voices(e, [](const Voice& v) { return v.sympathetic; });
    if (s > 0.0) {
      EXPECT_GT(rings, 0u);
    } else {
      EXPECT_EQ(rings, 0u);
    }
  }
}

TEST(StringEngineNotes, IncidentalNoises) {
  struct Case {
    const char* what;
    Params p;
    uint8_t art;
    std::size_t noises, body_noises;
    uint8_t key = 45;
  };
  // Each case plays one note straight through play_on and counts noises on the strings and on the
  // body. The key defaults to 45 unless a case gives one. With now set to 10, every string noise
  // must begin with ten silent samples.
  const Case cases[] = {
      {"plain note", steady(), Art::PLUCK, 0, 0},
      {"palm thump", steady(), Art::PALM_MUTE, 1, 0},
      {"rattle", with(steady(), {{"rattle", -40.0}}), Art::PLUCK, 1, 0},
      {"dead never rattles", with(steady(), {{"rattle", -40.0}}), Art::DEAD, 1, 0},
      {"knock and step",
       with(steady(), {{"body_mix", 0.5}, {"body_knock", 0.5}, {"body_step", 1.0}}), Art::PLUCK, 0,
       2},
      {"no body, no knock", with(steady(), {{"body_knock", 0.5}, {"body_step", 1.0}}), Art::PLUCK,
       0, 0},
      {"harmonic click", steady(), Art::HARMONIC, 1, 0, 59},  // the low string's third harmonic
      {"harmonic rattles instead", with(steady(), {{"rattle", -40.0}}), Art::HARMONIC, 1, 0, 59},
      {"no harmonic there", steady(), Art::HARMONIC, 0, 0, 61},
  };
  for (const Case& c : cases) {
    StringEngine e(c.p, kRate, 1);
    e.now = 10;
    e.play_on(c.key, 100, c.art, 100, std::nullopt, 0);
    EXPECT_EQ(e.noise_cx.noises.size(), c.noises) << c.what;
    EXPECT_EQ(e.body_noises.size(), c.body_noises) << c.what;
    for (const Noise& z : e.noise_cx.noises) {
      ASSERT_GE(z.samples.size(), 10u);
      for (std::size_t j = 0; j < 10; ++j) EXPECT_EQ(z.samples[j], 0.0f) << c.what;
    }
  }
}

TEST(StringEngineNotes, HandShiftOfTwoFretsSqueaks) {
  // Key 44 is fret 4 on the low (wound) string; the hand moves to fret 4.
  for (const auto& [hand, squeaks] : {std::pair{6.0, 1u}, std::pair{5.0, 0u}}) {
    StringEngine e(steady(), kRate, 1);
    e.hand_at = hand;
    e.play_on(44, 100, Art::PLUCK, 0, std::nullopt, 0);
    EXPECT_EQ(e.voices[0].string, 0u);
    EXPECT_EQ(e.hand_at, 4.0);
    EXPECT_EQ(e.noise_cx.noises.size(), squeaks) << hand;
  }
}

// ---- articulations ----

TEST(StringEngineArticulations, SlideInDistances) {
  // An amount of 0 slides in from 2 semitones below and an amount of 5 from 5 below. Either way
  // the slide lasts 0.12 s, that is 5760 frames.
  for (const auto& [amount, semitones] : {std::pair{0, 2.0}, std::pair{5, 5.0}}) {
    StringEngine e(steady(), kRate, 1);
    e.play_on(60, 100, Art::SLIDE_IN, static_cast<uint8_t>(amount), std::nullopt, 0);
    ASSERT_EQ(e.voices.size(), 1u);
    EXPECT_EQ(e.voices[0].slide.semitones, -semitones);
    EXPECT_EQ(e.voices[0].slide.len, static_cast<uint64_t>(0.12 * kRate));
  }
  StringEngine open(steady(), kRate, 1);
  // An open string has no fret to slide from, so the automatic slide-in does nothing and adds no
  // noise.
  open.play_on(45, 100, Art::SLIDE_IN_AUTO, 100, std::nullopt, 0);  // an open string
  EXPECT_EQ(open.voices[0].slide.semitones, 0.0);
  EXPECT_TRUE(open.noise_cx.noises.empty());
}

TEST(StringEngineArticulations, TrillAlternatesElevenTimesASecondUntilReleased) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::NoteArt(60, 0, Art::TRILL, 0));
  e.event(0, EventKind::NoteOn(60, 100));
  std::vector<uint8_t> keys;
  for (int b = 0; b < 47; ++b) {  // about one second
    block(e);
    keys.push_back(e.voices.back().key);
  }
  ASSERT_EQ(e.trills.size(), 1u);
  // T is round(48000 / 11) = 4364 frames. The next switch falls on a multiple of T and less than
  // one T ahead of the clock. Key 62, two semitones up, must have sounded at some point.
  const uint64_t T = static_cast<uint64_t>(std::round(kRate / 11.0));
  EXPECT_EQ(e.trills[0].next % T, 0u);  // one switch every T frames since the note began
  EXPECT_GE(e.trills[0].next, e.clock);
  EXPECT_LT(e.trills[0].next, e.clock + T);
  EXPECT_NE(std::find(keys.begin(), keys.end(), 62), keys.end());
  e.event(0, EventKind::NoteOff(60));
  block(e);
  // The note-off ends the trill and leaves one non-tick voice on key 60.
  EXPECT_TRUE(e.trills.empty());
  EXPECT_EQ(count_if_voices(e, [](const Voice& v) { return !v.tick_voice && v.key == 60; }), 1u);
}

TEST(StringEngineArticulations, BendVibratoNeverShrinksBelowATenth) {
  StringEngine e(steady(), kRate, 1);
  e.play_on(60, 100, Art::BEND_VIBRATO, 127, std::nullopt, 10);
  const Voice& v = e.voices[0];
  // With amount 127 the 0.25 s hold (12000 frames) is scaled down to its floor of a tenth, 1200
  // frames, and omega is scaled up by the same factor.
  const uint64_t hold = static_cast<uint64_t>(0.25 * kRate);
  EXPECT_EQ(v.bend.hold, static_cast<uint64_t>(static_cast<double>(hold) * 0.1));
  EXPECT_NEAR(v.bend.omega, 6.72 / 0.1, 1e-9);
  EXPECT_EQ(v.vibrato.down_depth, 38.0);
}

TEST(StringEngineArticulations, AutomaticBendsDoNotRepeatTheirShape) {
  // The same draws twice in a row: the second bend moves its rise by 0.2 s or changes its end.
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    verra::SplitMix64 r1(seed), r2(seed);
    const AutoBend first = auto_bend(90, 1.0, 2.0, 0.3, 1.0, std::nan(""), false, r1);
    const AutoBend second = auto_bend(90, 1.0, 2.0, 0.3, 1.0, first.rise, first.vibrato, r2);
    const bool moved = std::fabs(std::fabs(second.rise - first.rise) - 0.2) < 1e-9;
    EXPECT_TRUE(moved || second.vibrato != first.vibrato) << seed;
  }
}

TEST(StringEngineArticulations, CharacterPicksTheLeadColumn) {
  std::vector<std::pair<uint64_t, uint8_t>> ons;
  std::vector<double> lengths;
  // Nothing played: h = 1, l = 0.5 -> 0.5, the middle column.
  EXPECT_DOUBLE_EQ(character_of(ons, lengths, 0, kRate), 0.5);
  EXPECT_EQ(lead_column(0, 0.5), 1u);
  // A fast, loud run of short notes.
  for (int k = 0; k < 16; ++k) ons.emplace_back(k * 4800, 120);
  lengths.assign(8, 0.1);
  const double c = character_of(ons, lengths, 16 * 4800, kRate);
  EXPECT_GT(c, 2.0 / 3.0);
  EXPECT_EQ(lead_column(0, c), 0u);
  // Slow, soft, long notes.
  ons.assign(1, {0, 40});
  lengths.assign(8, 2.0);
  EXPECT_LT(character_of(ons, lengths, 0, kRate), 1.0 / 3.0);
  EXPECT_EQ(lead_column(0, 0.2), 2u);
  // A style overrides the character.
  EXPECT_EQ(lead_column(4, 0.9), 3u);
  // Styles 4 and 9 both give column 3, whatever the character.
  EXPECT_EQ(lead_column(9, 0.9), 3u);
}

// ---- strums, lifted fingers, ticks ----

TEST(StringEngineStrums, StrumPlaysEveryStringInOrder) {
  StringEngine e(steady(), kRate, 1);
  e.event(0, EventKind::Strum(0, 6, false));
  for (uint8_t k : {40, 47, 52, 56, 59, 64}) e.event(0, EventKind::NoteOn(k, 100));
  block(e);
  render(e, 4800);
  // Six strummed voices, on strings 0 to 5 in voice order; StrumOff then releases all of them.
  ASSERT_EQ(count_if_voices(e, [](const Voice& v) { return v.strummed; }), 6u);
  std::size_t s = 0;
  for (const Voice& v : e.voices) EXPECT_EQ(v.string, s++);
  e.event(0, EventKind::StrumOff());
  block(e);
  EXPECT_EQ(count_if_voices(e, [](const Voice& v) { return v.strummed && !v.released; }), 0u);
}

TEST(StringEngineStrums, ThreeLiftTicksShareOneTicksLoudness) {
  StringEngine one(steady(), kRate, 1);
  // Three ticks on one string each get a third of a single tick's reference, so together they are
  // as loud as one. Tick voices start out released. With finger_noise at 0 no tick voice is made.
  one.tick(1, 100, 1.0);
  const double single = one.voices[0].reference;
  StringEngine three(steady(), kRate, 1);
  for (int k = 0; k < 3; ++k) three.tick(1, 100, 1.0);
  ASSERT_EQ(three.voices.size(), 3u);
  for (const Voice& v : three.voices) {
    EXPECT_NEAR(v.reference, single / 3.0, 1e-12 * single);
    EXPECT_TRUE(v.tick_voice && v.released);
  }
  StringEngine quiet(with(steady(), {{"finger_noise", 0.0}}), kRate, 1);
  quiet.tick(1, 100, 1.0);
  EXPECT_TRUE(quiet.voices.empty());
}

TEST(StringEngineStrums, ANoteJustReleasedIsCaughtByTheStrum) {
  for (const auto& [gap_ms, caught] : {std::pair{10, true}, std::pair{30, false}}) {
    StringEngine e(steady(), kRate, 1);
    // The note's key goes up `gap` frames before frame 2048, where the strum is performed.
    const std::size_t off_at = 2048 - static_cast<std::size_t>(gap_ms * 48);
    e.event(0, EventKind::NoteOn(47, 100));  // fret 2 on string 1
    if (off_at < BLOCK) e.event(off_at, EventKind::NoteOff(47));
    block(e);
    if (off_at >= BLOCK) e.event(off_at - BLOCK, EventKind::NoteOff(47));
    block(e);
    // Stands in for a strum that has gathered one note, key 47, and performs it at frame 0.
    Gather g;
    g.count = 1;
    g.notes = {{47, 100}};
    e.gather = g;
    e.now = 0;
    e.perform();
    ASSERT_EQ(e.strikes.size(), 1u);
    EXPECT_EQ(e.strikes[0].string, 1u);
    const Voice* note = nullptr;
    for (const Voice& v : e.voices)
      if (v.string == 1 && !v.tick_voice) note = &v;
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->released, !caught) << gap_ms;
  }
}

// ---- construction ----

TEST(StringEngineBuild, RoomKeyAndParts) {
  StringEngine off(steady(), kRate, 1);
  // With no reverb the room key is "off", and no room, body or amp is built. With reverb the key
  // spells out the reverb settings, the predelay in seconds (12 becomes 0.012), the rate and the
  // seed.
  EXPECT_EQ(off.room_key, "off");
  EXPECT_FALSE(off.room);
  EXPECT_FALSE(off.body);
  EXPECT_FALSE(off.amp);
  const Params wet = with(steady(), {{"reverb_amount", 0.3}});
  EXPECT_EQ(StringEngine(wet, 44100.0, 7).room_key,
            "ReverbSpec { amount: 0.3, decay: 1.6, size: 0.5, predelay: 0.012, brightness: 0.5, "
            "character: 15 } at 44100 seed 7");
  const std::string odd = StringEngine(wet, 22050.5, 18446744073709551615ULL).room_key;
  // An odd rate and the largest 64-bit seed are printed in full.
  EXPECT_NE(odd.find(" at 22050.5 seed 18446744073709551615"), std::string::npos) << odd;
}

TEST(StringEngineBuild, SeedsAllStreams) {
  StringEngine a(steady(), kRate, 5), b(steady(), kRate, 5), c(steady(), kRate, 6);
  // Equal seeds give equal random streams and different seeds differ in every stream. Even seed 0
  // keeps the vary and place streams apart. auto_bend_rise starts as NaN: no earlier bend.
  EXPECT_EQ(a.vary_rng, b.vary_rng);
  EXPECT_EQ(a.noise_cx.noise_rng, b.noise_cx.noise_rng);
  EXPECT_NE(a.vary_rng, c.vary_rng);
  EXPECT_NE(a.place_rng, c.place_rng);
  EXPECT_NE(a.noise_cx.noise_rng, c.noise_cx.noise_rng);
  EXPECT_NE(a.auto_rng, c.auto_rng);
  StringEngine zero(steady(), kRate, 0);
  EXPECT_NE(zero.vary_rng, zero.place_rng);
  EXPECT_TRUE(std::isnan(zero.auto_bend_rise));
  EXPECT_FALSE(zero.velocity_gain);
}

TEST(StringEngineBuild, BodyConvolversFollowMixWidthAndAmp) {
  struct Case {
    double mix, width;
    bool body, body2;
  };
  // body_mix 0 builds no body whatever the width. Width 0 builds only the first response.
  for (const Case& c :
       {Case{0, 0.5, false, false}, Case{0.5, 0, true, false}, Case{0.5, 0.5, true, true}}) {
    StringEngine e(with(steady(), {{"body_mix", c.mix}, {"body_width", c.width}}), kRate, 1);
    EXPECT_EQ(e.body.has_value(), c.body);
    EXPECT_EQ(e.body2.has_value(), c.body2);
  }
}

// ---- the amplifier in the chain ----

TEST(StringEngineAmp, WarmedUpAtRestAndNoSecondBody) {
  // Built with the amp on, the amp is warmed up already, so the engine is idle at once. The amp
  // also rules out the second body even with a width set. amp_on 0.49 builds no amp.
  StringEngine e(with(steady(), {{"amp_on", 1}, {"body_mix", 0.5}, {"body_width", 0.5}}), kRate, 1);
  ASSERT_TRUE(e.amp.has_value());
  EXPECT_GE(e.amp->silent_run, e.amp->rest_after);
  EXPECT_FALSE(e.body2.has_value());
  EXPECT_TRUE(e.idle());
  StringEngine off(with(steady(), {{"amp_on", 0.49}}), kRate, 1);
  EXPECT_FALSE(off.amp.has_value());
}

// Through the amplifier the render stays repeatable and in tune. The cabinet and microphone cut
// the lowest fundamentals, so low keys are checked on their second harmonic.
TEST(StringEngineAmp, RenderIsRepeatableAndInTune) {
  for (int key : {40, 52, 64, 76}) {
    const Params p = with(steady(), {{"amp_on", 1}, {"amp_voice", 1}});
    StringEngine a(p, kRate, 7), b(p, kRate, 7);
    a.event(0, EventKind::NoteOn(static_cast<uint8_t>(key), 100));
    b.event(0, EventKind::NoteOn(static_cast<uint8_t>(key), 100));
    const Out oa = render(a, 36000), ob = render(b, 36000);
    // Equal seeds must give identical samples through the amp. Keys below 50 are measured on their
    // second harmonic.
    EXPECT_EQ(oa.left, ob.left) << key;
    for (float v : oa.left) ASSERT_TRUE(std::isfinite(v));
    const double f = key < 50 ? 2 * key_hz(key) : key_hz(key);
    const std::span<const float> x(oa.left.data() + 4800, 24000);
    EXPECT_NEAR(cents(peak_near(x, f), f), 0.0, 3.0) << "key " << key;
  }
}

}  // namespace
}  // namespace fretverra_core::stream::strings
