/*
 * Tests LayerMix, which sends MIDI events to layer slots by channel mask, shifts them by octave,
 * delays them, scales each layer's output by its level and sums the results. Replacing or retiring
 * an engine moves it to a ringing list, where it gets note-offs but no new notes until its time
 * runs out and it fades away. Engines with equal room keys share one hall, and a shared room
 * crossfades layers between halls. Rendering may be spread over pool threads for pieces or
 * short-lived threads for blocks, and the output must equal a one-thread render. RealtimeScope
 * checks that steady-state pieces allocate nothing.
 */
#include "engine/stream/layers/layer_mix.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "engine/params.h"
#include "engine/stream/strings/string_engine.h"
#include "engine/tests/test_engines.h"
#include "engine/tests/voice_engine.h"
#include "testing/alloc_hook.h"

namespace fretverra_core::stream::layers {
namespace {

using midi::EventKind;
using midi::Tag;
using testing::ToneEngine;
using testing::VoiceEngine;

// Sample rate for most tests; delays and fades below are worked out in frames at 48000 per second.
constexpr double RATE = 48000.0;

struct Out {
  std::vector<float> left, right;
};

// Renders `blocks` blocks (or pieces of `piece` frames when piece > 0) and appends them.
void render(Engine& e, Out& out, std::size_t frames, std::size_t piece = 0) {
  // Scratch buffers of a full block; in piece mode only their first n frames are written and
  // copied out.
  std::vector<float> l(BLOCK), r(BLOCK);
  for (std::size_t done = 0; done < frames;) {
    // In block mode each step appends a whole BLOCK, so a frame count that is not a multiple of
    // BLOCK is rounded up.
    std::size_t n = BLOCK;
    if (piece > 0) {
      // The last piece is cut short so that exactly `frames` frames are appended.
      n = std::min(piece, frames - done);
      e.process_piece(std::span<float>(l.data(), n), std::span<float>(r.data(), n));
    } else {
      e.process(l, r);
    }
    out.left.insert(out.left.end(), l.begin(), l.begin() + static_cast<long>(n));
    out.right.insert(out.right.end(), r.begin(), r.begin() + static_cast<long>(n));
    done += n;
  }
}

double energy(const std::vector<float>& s, std::size_t from, std::size_t to) {
  double e = 0.0;
  // Sum of squares over [from, to), stopping at the end of the signal, so a range past the end
  // adds nothing.
  for (std::size_t i = from; i < to && i < s.size(); ++i) e += double(s[i]) * s[i];
  return e;
}

// Builds layer settings from a channel mask, with bit c standing for MIDI channel c, plus level,
// octave shift and delay.
LayerSettings on(uint16_t channels, float level_db = 0.0f, int8_t octave = 0,
                 float delay_ms = 0.0f) {
  LayerSettings s;
  s.channels = channels;
  s.level_db = level_db;
  s.octave = octave;
  s.delay_ms = delay_ms;
  return s;
}

TEST(LayerSettings, ShiftedKeepsOrDropsKeyedEvents) {
  struct Case {
    int8_t octave;
    EventKind in;
    EventKind out;
  };
  // Byte 3 and byte 5 carry stray values; the expected shifted note keeps byte 5 and has byte 3
  // cleared.
  EventKind on_with_byte3 = EventKind::NoteOn(100, 90);
  on_with_byte3.bytes[3] = 7;
  on_with_byte3.bytes[5] = 9;
  EventKind on_shifted = EventKind::NoteOn(88, 90);
  on_shifted.bytes[5] = 9;
  EventKind off_dirty = EventKind::NoteOff(50);
  off_dirty.bytes[2] = 3;
  off_dirty.bytes[3] = 4;
  // Keys run from 21 to 108: 30 an octave down is 18 and is dropped, 100 becomes 88, 50 up one
  // octave is 62 with its stray bytes cleared, 90 up two octaves is 114 and is dropped, and 40
  // down two octaves is 16 and is dropped. Sustain and Strum carry no key and pass through
  // unchanged at any shift.
  const Case cases[] = {
      {-1, EventKind::NoteOn(30, 90), EventKind::Dropped()},
      {-1, on_with_byte3, on_shifted},
      {1, off_dirty, EventKind::NoteOff(62)},
      {2, EventKind::NoteOff(90), EventKind::Dropped()},
      {1, EventKind::NoteArt(40, 5, 7, 300), EventKind::NoteArt(52, 5, 7, 300)},
      {-2, EventKind::NoteBend(60, -200), EventKind::NoteBend(36, -200)},
      {-2, EventKind::NoteBend(40, -200), EventKind::Dropped()},
      {3, EventKind::Sustain(100), EventKind::Sustain(100)},
      {3, EventKind::Strum(1, 4, true), EventKind::Strum(1, 4, true)},
      {0, EventKind::NoteOn(21, 1), EventKind::NoteOn(21, 1)},
      {0, EventKind::NoteOn(109, 1), EventKind::Dropped()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayerSettings::shifted(c.octave, c.in), c.out)
        << "octave " << int(c.octave) << " tag " << int(c.in.bytes[0]) << " key "
        << int(c.in.key());
  }
}

TEST(LayerMix, BandLevelTakesTheNewestStampTiesToTheHigherChannel) {
  std::array<ChannelLevel, CHANNELS> lv{};
  // No channel has a stamp here, so the level is 1 for an empty mask and for a full one.
  EXPECT_EQ(band_level(lv, 0), 1.0f);
  EXPECT_EQ(band_level(lv, 0xFFFF), 1.0f);
  lv[2] = {0.5f, 1};
  lv[5] = {0.25f, 2};
  // Channel 5 has stamp 2, newer than channel 2's stamp 1, so its 0.25 wins.
  EXPECT_EQ(band_level(lv, (1 << 2) | (1 << 5)), 0.25f);
  EXPECT_EQ(band_level(lv, 1 << 2), 0.5f);
  // Channel 3 never set a level, so the layer stays at unity.
  EXPECT_EQ(band_level(lv, 1 << 3), 1.0f);
  lv[7] = {0.125f, 2};  // same stamp as channel 5: the higher channel wins
  EXPECT_EQ(band_level(lv, (1 << 5) | (1 << 7)), 0.125f);
}

TEST(LayerMix, OctaveShiftDropsKeysOffTheKeyboard) {
  LayerMix mix(RATE);
  auto tone = std::make_unique<ToneEngine>(10);
  ToneEngine* t = tone.get();
  mix.set(0, std::move(tone), on(1, 0.0f, -1));
  // Key 30 shifted down to 18 falls off the keyboard; key 100 becomes 88 at frame 3.
  mix.event_on(0, 0, EventKind::NoteOn(30, 90));
  mix.event_on(3, 0, EventKind::NoteOn(100, 90));
  mix.event_on(4, 1, EventKind::NoteOn(100, 90));  // channel 1: not listened to
  Out out;
  render(mix, out, BLOCK);
  ASSERT_EQ(t->applied.size(), 1u);
  EXPECT_EQ(t->applied[0].kind, EventKind::NoteOn(88, 90));
  EXPECT_EQ(t->applied[0].frame, 3u);
  // The layer records the shifted key as held, not the key that was played.
  EXPECT_TRUE(mix.layer(0)->held.keys.test(88));
}

TEST(LayerMix, DelayIsCappedAt250Ms) {
  LayerMix mix(RATE);
  auto tone = std::make_unique<ToneEngine>(10);
  ToneEngine* t = tone.get();
  mix.set(0, std::move(tone), on(1, 0.0f, 0, 400.0f));
  // Asked for 400 ms, the delay is capped at 0.25 * 48000 = 12000 frames; the note-on clamps to
  // frame 1023 and so lands at 13023.
  mix.event_on(5000, 0, EventKind::NoteOn(60, 90));  // lands on the block's last frame, then waits
  mix.event_on(0, 0, EventKind::NoteOff(60));
  Out out;
  // Fourteen blocks reach frame 14336, past 13023, so both delayed events have arrived.
  render(mix, out, 14 * BLOCK);
  ASSERT_EQ(t->applied.size(), 2u);
  // Each lands at its own frame: the later given off comes first.
  EXPECT_EQ(t->applied[0].kind, EventKind::NoteOff(60));
  EXPECT_EQ(t->applied[0].frame, 12000u);
  EXPECT_EQ(t->applied[1].kind, EventKind::NoteOn(60, 90));
  EXPECT_EQ(t->applied[1].frame, 1023u + 12000u);
}

TEST(LayerMix, LevelEventsRampTheGainAndReachNoEngine) {
  LayerMix mix(RATE);
  auto tone = std::make_unique<ToneEngine>(100 * BLOCK);
  ToneEngine* t = tone.get();
  mix.set(0, std::move(tone), on((1 << 2) | (1 << 5)));
  mix.event_on(0, 2, EventKind::NoteOn(60, 127));
  Out out;
  render(mix, out, BLOCK);
  // Velocity 127 at unity level: the tone engine's sample comes through unscaled.
  EXPECT_EQ(out.left[500], 1.0f);
  mix.event_on(0, 2, EventKind::Level(-6.0f));
  render(mix, out, 2 * BLOCK);
  // -6 dB is about 0.501 in linear gain.
  const float g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
  EXPECT_EQ(out.left[BLOCK], 1.0f);  // the ramp starts at the old gain
  // Half-way through the ramp block the gain is the mean of the old and new gains.
  EXPECT_NEAR(out.left[BLOCK + 512], (1.0f + g) / 2, 1e-6);
  EXPECT_EQ(out.left[2 * BLOCK + 7], g);  // reached after one block
  // Later Level on channel 5 counts over the earlier one on channel 2.
  mix.event_on(0, 5, EventKind::Level(-12.0f));
  mix.event_on(0, 7, EventKind::Level(0.0f));  // not in the mask
  render(mix, out, 2 * BLOCK);
  // Channel 5's -12 dB is the newest stamp inside the mask, and the Level on channel 7 is ignored
  // because 7 is outside it.
  EXPECT_FLOAT_EQ(out.left[4 * BLOCK + 9], static_cast<float>(std::pow(10.0, -12.0 / 20.0)));
  for (const auto& a : t->applied) EXPECT_NE(a.kind.tag(), Tag::Level);
}

TEST(LayerMix, NewEngineTakesTheChannelsState) {
  LayerMix mix(RATE);
  mix.set(0, std::make_unique<ToneEngine>(10), on(1));
  mix.event_on(0, 0, EventKind::Sustain(127));
  mix.event_on(0, 0, EventKind::Soft(0));
  mix.event_on(0, 3, EventKind::Sostenuto(100));  // a channel the new layer does not hear
  mix.event_on(0, 0, EventKind::Keys(true));
  mix.event_on(0, 0, EventKind::LeadStyle(2));
  // The new engine's mask 0b11 covers channels 0 and 1; channel 1's LeadStyle(3) is newer, so it
  // is the one replayed.
  mix.event_on(0, 1, EventKind::LeadStyle(3));  // newer, on another channel of the new mask
  Out out;
  render(mix, out, BLOCK);

  auto tone = std::make_unique<ToneEngine>(10);
  ToneEngine* t = tone.get();
  mix.set(0, std::move(tone), on(0b11));
  mix.event_on(0, 0, EventKind::NoteOn(60, 90));
  render(mix, out, BLOCK);
  // Sustain, Keys and the newer LeadStyle are replayed before the note; Soft(0) and channel 3's
  // Sostenuto are not.
  ASSERT_EQ(t->applied.size(), 4u);
  EXPECT_EQ(t->applied[0].kind, EventKind::Sustain(127));
  EXPECT_EQ(t->applied[1].kind, EventKind::Keys(true));
  EXPECT_EQ(t->applied[2].kind, EventKind::LeadStyle(3));
  EXPECT_EQ(t->applied[3].kind, EventKind::NoteOn(60, 90));
  EXPECT_TRUE(mix.layer(0)->held.sustain);

  // Moving the layer to channel 3 releases everything and takes channel 3's state.
  t->applied.clear();
  mix.mix(0, on(1 << 3));
  render(mix, out, BLOCK);
  // 88 note-offs, one for each key from 21 to 108, then three pedal releases, then channel 3's
  // Sostenuto replayed: 92 events.
  ASSERT_EQ(t->applied.size(), 88u + 3u + 1u);
  EXPECT_EQ(t->applied[0].kind, EventKind::NoteOff(21));
  EXPECT_EQ(t->applied[88].kind, EventKind::Sustain(0));
  EXPECT_EQ(t->applied.back().kind, EventKind::Sostenuto(100));
  EXPECT_FALSE(mix.layer(0)->held.sustain);
  EXPECT_TRUE(mix.layer(0)->held.sostenuto);
}

TEST(LayerMix, OneLayerSoundsExactlyAsTheBareEngine) {
  // Block mode and 128-frame pieces are both compared.
  for (std::size_t piece : {std::size_t(0), std::size_t(128)}) {
    VoiceEngine::Options o;
    o.room_key = "hall A";
    o.out_gain = 0.7f;
    VoiceEngine bare(o);
    LayerMix mix(RATE);
    // Slot 2 with all sixteen channels keeps the mix from filtering anything out, so the output
    // must match the bare engine bit for bit.
    mix.set(2, std::make_unique<VoiceEngine>(o), on(0xFFFF));
    if (piece > 0) {
      ASSERT_TRUE(bare.pieces());
      ASSERT_TRUE(mix.pieces());
    }
    Out a, b;
    for (int blk = 0; blk < 12; ++blk) {
      for (Engine* e : {static_cast<Engine*>(&bare), static_cast<Engine*>(&mix)}) {
        // Both engines get the same events on channel 4: a note every third block and its release
        // one block later.
        if (blk % 3 == 0) e->event_on(17, 4, EventKind::NoteOn(40 + blk, 100));
        if (blk % 3 == 1) e->event_on(100, 4, EventKind::NoteOff(40 + blk - 1));
      }
      render(bare, a, BLOCK, piece);
      render(mix, b, BLOCK, piece);
    }
    EXPECT_GT(energy(a.left, 0, a.left.size()), 0.0);
    EXPECT_EQ(a.left, b.left) << "piece " << piece;
    EXPECT_EQ(a.right, b.right) << "piece " << piece;
  }
}

TEST(LayerMix, OneStringEngineLayerSoundsExactlyAsTheBareEngine) {
  params::Params p;
  ASSERT_TRUE(p.set("reverb_amount", 0.4).ok());
  ASSERT_TRUE(p.set("gain", -3.0).ok());
  const double rate = 24000.0;
  for (std::size_t piece : {std::size_t(0), std::size_t(256)}) {
    // The string engine is built from the same parameters, rate and last argument on both sides,
    // so both renders start from the same state.
    strings::StringEngine bare(p, rate, 9);
    // A room is in use, so the comparison also covers the mix's hall handling.
    ASSERT_NE(bare.room_key, "off");
    LayerMix mix(rate);
    mix.set(0, std::make_unique<strings::StringEngine>(p, rate, 9), on(1));
    if (piece > 0) {
      ASSERT_TRUE(bare.pieces());
      ASSERT_TRUE(mix.pieces());
    }
    Out a, b;
    for (int blk = 0; blk < 10; ++blk) {
      for (Engine* e : {static_cast<Engine*>(&bare), static_cast<Engine*>(&mix)}) {
        if (blk % 4 == 0) e->event_on(40, 0, EventKind::NoteOn(45 + blk, 110));
        if (blk % 4 == 2) e->event_on(300, 0, EventKind::NoteOff(45 + blk - 2));
      }
      render(bare, a, BLOCK, piece);
      render(mix, b, BLOCK, piece);
    }
    EXPECT_GT(energy(a.left, 0, a.left.size()), 0.0);
    EXPECT_EQ(a.left, b.left) << "piece " << piece;
    EXPECT_EQ(a.right, b.right) << "piece " << piece;
  }
}

// The tail of a room still rings after its engine is replaced by one with the same key.
TEST(LayerMix, EqualRoomKeysKeepTheHall) {
  // Runs once with the replacement using the same room key and once with a different one.
  for (bool same : {true, false}) {
    LayerMix mix(RATE);
    VoiceEngine::Options o;
    o.room_key = "room 1";
    o.release = 0.9;
    mix.set(0, std::make_unique<VoiceEngine>(o), on(1));
    mix.event_on(0, 0, EventKind::NoteOn(60, 127));
    Out out;
    // The release of 0.9 keeps the voice sounding after its note-off, so the room has a tail to
    // carry over.
    render(mix, out, 2 * BLOCK);
    mix.event_on(0, 0, EventKind::NoteOff(60));
    render(mix, out, BLOCK);
    ASSERT_EQ(mix.halls().size(), 1u);

    VoiceEngine::Options o2 = o;
    o2.room_key = same ? "room 1" : "room 2";
    mix.set(0, std::make_unique<VoiceEngine>(o2), on(1));
    const std::size_t halls = std::count_if(mix.halls().begin(), mix.halls().end(),
                                            [](const auto& h) { return h.has_value(); });
    // The same key reuses hall 0; a different key opens hall 1 beside it.
    EXPECT_EQ(halls, same ? 1u : 2u);
    EXPECT_EQ(*mix.layer(0)->own_hall, 0u + (same ? 0u : 1u));
    render(mix, out, BLOCK);
    // The released voice has gone; what sounds is the room's tail either way.
    EXPECT_GT(energy(out.left, 3 * BLOCK, 4 * BLOCK), 1e-8) << same;
    // Once the old engine is idle and its room silent, the old hall is dropped.
    render(mix, out, 40 * BLOCK);
    EXPECT_TRUE(mix.ringing().empty());
    // With the same key, hall 0 still serves the new engine; with a different key, it is dropped
    // once the old engine has rung out.
    EXPECT_TRUE(mix.halls()[0].has_value() == same);
    EXPECT_TRUE(mix.idle());
  }
}

TEST(LayerMix, RetiredEngineRingsOutWhileHoldingThenFades) {
  // BLOCK frames at this rate make one block one second, so the times below are counts of blocks.
  const double rate = 1024.0;  // one block per second keeps the counts small
  LayerMix mix(rate);
  // A tone this long never ends by itself, so only the ringing timeout silences it.
  auto tone = std::make_unique<ToneEngine>(uint64_t(1) << 40);
  mix.set(0, std::move(tone), on(1));
  mix.event_on(0, 0, EventKind::Sustain(127));
  mix.event_on(0, 0, EventKind::NoteOn(60, 127));
  Out out;
  render(mix, out, BLOCK);
  mix.retire(0, false);
  ASSERT_EQ(mix.ringing().size(), 1u);
  // The sustain pedal still holds the note, so the retired engine keeps full level until its
  // ringing time runs out.
  render(mix, out, 59 * BLOCK);
  EXPECT_EQ(out.left.back(), 1.0f);  // 60 s held at full level
  render(mix, out, 2 * BLOCK);       // life runs out: 2 s more at full level
  EXPECT_EQ(out.left.back(), 1.0f);
  render(mix, out, 2 * BLOCK);  // half-way through the 4 s fade
  // Two seconds into a four-second fade leaves about half the level.
  EXPECT_NEAR(out.left.back(), 0.5f, 0.01f);
  render(mix, out, 2 * BLOCK);
  EXPECT_TRUE(mix.ringing().empty());
  EXPECT_LT(out.left.back(), 0.001f);  // the ramp's last frame before silence
  render(mix, out, BLOCK);
  // Once the engine is removed from the ringing list, a whole block of silence follows.
  EXPECT_EQ(out.left.back(), 0.0f);
}

TEST(LayerMix, RingingEnginesGetNoteOffsButNoNewNotes) {
  LayerMix mix(RATE);
  auto tone = std::make_unique<ToneEngine>(uint64_t(1) << 40, true);
  ToneEngine* t = tone.get();
  // One octave up, so key 50 reaches the engine as 62.
  mix.set(1, std::move(tone), on(1, 0.0f, 1));
  mix.event_on(0, 0, EventKind::NoteOn(50, 100));
  Out out;
  render(mix, out, BLOCK);
  mix.retire(1, false);
  // The retired engine gets no new notes, so this note-on is never applied.
  mix.event_on(0, 0, EventKind::NoteOn(52, 100));
  mix.event_on(1, 0, EventKind::NoteOff(50));
  render(mix, out, BLOCK);
  ASSERT_EQ(t->applied.size(), 2u);
  // The note-off for 50, shifted to 62, still reaches the retired engine.
  EXPECT_EQ(t->applied[1].kind, EventKind::NoteOff(62));
}

TEST(LayerMix, AFifthRetiredEngineHastensTheOldestFree) {
  LayerMix mix(RATE);
  // Each set replaces slot 0, so every earlier engine goes to the ringing list; the final retire
  // makes five.
  for (int i = 0; i < 5; ++i) {
    mix.set(0, std::make_unique<ToneEngine>(uint64_t(1) << 40, true), on(1));
    // The second engine keeps a key down, so it is not among the hastened.
    mix.event_on(0, 0, EventKind::NoteOn(i == 1 ? 60 : 40 + i, 100));
    if (i != 1) mix.event_on(0, 0, EventKind::NoteOff(40 + i));
    Out out;
    render(mix, out, BLOCK);
  }
  mix.retire(0, false);
  const auto& r = mix.ringing();
  ASSERT_EQ(r.size(), 5u);
  // A quarter second at 48000 is 12000 frames.
  const uint64_t quarter = uint64_t(RATE * 0.25);
  EXPECT_LE(r[0].remaining, quarter);
  EXPECT_LE(r[2].remaining, quarter);
  // Only engines with no key down have their remaining time cut to a quarter second.
  EXPECT_GT(r[1].remaining, quarter);  // holds a key
  EXPECT_GT(r[3].remaining, quarter);
  EXPECT_GT(r[4].remaining, quarter);
}

TEST(LayerMix, HushReleasesAtOnce) {
  LayerMix mix(RATE);
  auto tone = std::make_unique<ToneEngine>(uint64_t(1) << 40, true);
  ToneEngine* t = tone.get();
  mix.set(0, std::move(tone), on(1, 0.0f, 0, 50.0f));
  mix.event_on(0, 0, EventKind::Sustain(127));
  mix.event_on(0, 0, EventKind::NoteOn(60, 100));
  // Passing true drops the queued delayed note and clears the held state at once.
  mix.retire(0, true);
  EXPECT_TRUE(mix.ringing()[0].queue.empty());
  EXPECT_FALSE(mix.ringing()[0].held.any());
  Out out;
  render(mix, out, BLOCK);
  // 88 note-offs and three pedal resets, with Soft(0) last; the note delayed by 50 ms is never
  // applied.
  ASSERT_EQ(t->applied.size(), 88u + 3u);  // the delayed note never comes
  EXPECT_EQ(t->applied.back().kind, EventKind::Soft(0));
}

TEST(LayerMix, MutedLayerIsSilentAndKeepsItsRingOutLevel) {
  LayerMix mix(RATE);
  mix.set(0, std::make_unique<ToneEngine>(uint64_t(1) << 40), on(1, -6.0f));
  mix.set_muted(0, true);
  mix.event_on(0, 0, EventKind::NoteOn(60, 127));
  Out out;
  render(mix, out, 2 * BLOCK);
  // A muted layer gives silence even with a note sounding.
  EXPECT_EQ(out.left.back(), 0.0f);
  mix.retire(0, false);
  mix.set_muted(0, false);
  render(mix, out, 2 * BLOCK);
  // After retiring, the engine rings out at its own -6 dB level, about 0.501, once the slot is no
  // longer muted.
  EXPECT_FLOAT_EQ(out.left.back(), static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
}

TEST(LayerMix, SharedRoomCrossfadesBetweenHalls) {
  LayerMix mix(RATE);
  VoiceEngine::Options a, b;
  a.room_key = "a";
  b.room_key = "b";
  b.room_seed = 2;
  mix.set(0, std::make_unique<VoiceEngine>(a), on(1));
  mix.set(1, std::make_unique<VoiceEngine>(b), on(1));
  mix.event_on(0, 0, EventKind::NoteOn(60, 127));
  Out out;
  render(mix, out, BLOCK);
  // Each room key has its own hall: layer 1 uses hall 1.
  EXPECT_EQ(*mix.layer(1)->routed_hall, 1u);
  // Channel mask 0b11 sends both layers into hall 0.
  mix.shared_room = {0b11, 0};
  render(mix, out, BLOCK);
  EXPECT_EQ(*mix.layer(1)->routed_hall, 0u);
  ASSERT_TRUE(mix.layer(1)->crossfade.has_value());  // 40 ms = 1920 frames: still fading
  // The crossfade lasts 40 ms, 1920 frames; one block later 1920 - 1024 = 896 frames remain.
  EXPECT_EQ(mix.layer(1)->crossfade->left, 1920u - BLOCK);
  render(mix, out, BLOCK);
  EXPECT_FALSE(mix.layer(1)->crossfade.has_value());
  EXPECT_TRUE(
      std::all_of(out.left.begin(), out.left.end(), [](float v) { return std::isfinite(v); }));
}

// Three layers, a ringing engine, a shared room with a crossfade, level ramps: the same
// output whichever threads render the engines.
Out busy_render(std::size_t piece, bool serial, SpreadStats* stats,
                std::set<std::thread::id>* seen) {
  // With serial set, every engine renders on the calling thread; otherwise the mix spreads work
  // over threads.
  LayerMix mix(RATE);
  mix.render_on_calling_thread(serial);
  std::vector<VoiceEngine*> engines;
  auto add = [&](std::size_t slot, VoiceEngine::Options o, LayerSettings s) {
    // Extra work per call makes spreading worthwhile.
    o.work = 8;
    auto e = std::make_unique<VoiceEngine>(o);
    engines.push_back(e.get());
    mix.set(slot, std::move(e), s);
  };
  VoiceEngine::Options plain, ra, rb;
  ra.room_key = "a";
  ra.out_gain = 0.8f;
  rb.room_key = "b";
  rb.room_seed = 7;
  add(0, plain, on(1, 0.0f, 0, 3.0f));
  // Listens on channels 0 and 1, down 3 dB and one octave up.
  add(1, ra, on(0b11, -3.0f, 1));
  add(3, rb, on(0b10, 2.0f, -1, 20.0f));
  if (piece > 0) {
    EXPECT_TRUE(mix.pieces());
  }
  Out out;
  for (int blk = 0; blk < 16; ++blk) {
    mix.event_on(5, 0, EventKind::NoteOn(50 + blk, 100));
    mix.event_on(9, 1, EventKind::NoteOn(57 + blk, 90));
    if (blk == 3) mix.event_on(0, 1, EventKind::Level(-4.0f));
    if (blk == 5) mix.shared_room = {0b1010, 3};
    // Replacing slot 0 partway through sends the old engine to the ringing list.
    if (blk == 8) add(0, ra, on(1, 1.0f));
    if (blk == 10) mix.set_muted(1, true);
    render(mix, out, BLOCK, piece);
    // Keeps the stats of the last render that spread any work, since later renders may spread
    // none.
    if (stats && mix.last_spread().pool_tasks + mix.last_spread().threads_started > 0) {
      *stats = mix.last_spread();
    }
  }
  if (seen) {
    // Collects every thread that ran any engine, so the test can tell spread from serial renders.
    for (VoiceEngine* e : engines) seen->insert(e->threads.begin(), e->threads.end());
  }
  return out;
}

TEST(LayerMix, SameOutputOnPoolShortLivedThreadsAndOneThread) {
  for (std::size_t piece : {std::size_t(0), std::size_t(128)}) {
    SpreadStats stats;
    std::set<std::thread::id> spread, one;
    const Out a = busy_render(piece, false, &stats, &spread);
    const Out b = busy_render(piece, true, nullptr, &one);
    EXPECT_EQ(a.left, b.left) << "piece " << piece;
    EXPECT_EQ(a.right, b.right) << "piece " << piece;
    EXPECT_GT(energy(a.left, 0, a.left.size()), 0.0);
    // The serial render uses one thread only; the spread one uses more.
    EXPECT_EQ(one.size(), 1u);
    EXPECT_GT(spread.size(), 1u);
    // Pieces go to the pool; whole blocks go to newly started threads.
    if (piece > 0) {
      EXPECT_GT(stats.pool_tasks, 0u);
      EXPECT_EQ(stats.threads_started, 0u);
    } else {
      EXPECT_GT(stats.threads_started, 0u);
      EXPECT_EQ(stats.pool_tasks, 0u);
    }
  }
}

TEST(LayerMix, PiecesWithOneSoundingLayerStayOnTheCallingThread) {
  LayerMix mix(RATE);
  std::vector<VoiceEngine*> engines;
  for (std::size_t s = 0; s < 3; ++s) {
    auto e = std::make_unique<VoiceEngine>();
    engines.push_back(e.get());
    // Layer s listens only to channel s, so a note on channel 1 sounds in a single layer.
    mix.set(s, std::move(e), on(uint16_t(1u << s)));
  }
  ASSERT_TRUE(mix.pieces());
  mix.event_on(0, 1, EventKind::NoteOn(60, 100));
  Out out;
  render(mix, out, 4 * 128, 128);
  EXPECT_EQ(mix.last_spread().pool_tasks, 0u);
  for (VoiceEngine* e : engines) {
    // Four pieces give four calls per engine, all on the calling thread.
    ASSERT_EQ(e->threads.size(), 4u);
    for (auto id : e->threads) EXPECT_EQ(id, std::this_thread::get_id());
  }
}

TEST(LayerMix, TwoLayersInBlocksRenderTheSecondOnANewThread) {
  LayerMix mix(RATE);
  auto a = std::make_unique<VoiceEngine>();
  auto b = std::make_unique<VoiceEngine>();
  VoiceEngine* pa = a.get();
  VoiceEngine* pb = b.get();
  mix.set(0, std::move(a), on(1));
  mix.set(1, std::move(b), on(1));
  Out out;
  render(mix, out, 2 * BLOCK);
  // Two sounding layers in block mode: the first renders on the calling thread, the second on one
  // new thread.
  EXPECT_EQ(mix.last_spread().threads_started, 1u);
  EXPECT_EQ(pa->threads[0], std::this_thread::get_id());
  EXPECT_NE(pb->threads[0], std::this_thread::get_id());
}

TEST(LayerMix, RecordsCombineOverLayersAndRinging) {
  LayerMix mix(RATE);
  mix.set(0, std::make_unique<VoiceEngine>(), on(1));
  mix.set(1, std::make_unique<VoiceEngine>(), on(1));
  mix.event_on(0, 0, EventKind::NoteOn(60, 100));
  Out out;
  render(mix, out, 3 * BLOCK);
  mix.retire(1, false);
  render(mix, out, BLOCK);
  const StageTimes t = mix.take_parts();
  // Segments add up over both engines, 4 blocks each, while piece_count takes the maximum as
  // StageTimes::combine does.
  EXPECT_EQ(t.segments, 8u);     // summed: 4 blocks each
  EXPECT_EQ(t.piece_count, 4u);  // the maximum
  EXPECT_EQ(mix.last_piece().voices, 2u);
  EXPECT_EQ(mix.active_voices(), 2u);
  // A LayerMix reports itself as its layers.
  EXPECT_EQ(mix.layers(), &mix);
  EXPECT_FALSE(mix.take_room().has_value());
}

TEST(LayerMix, PiecesAllocateNothingInSteadyState) {
  LayerMix mix(RATE);
  for (std::size_t s = 0; s < 4; ++s)
    mix.set(s, std::make_unique<testing::SteadyEngine>(s % 2 == 0), on(1, -1.0f * s));
  // Slots 0 and 2 share hall 0.
  mix.shared_room = {0b101, 0};
  ASSERT_TRUE(mix.pieces());
  Out warm;
  // Eight warm-up pieces let the mix make its one-time allocations before counting starts.
  render(mix, warm, 8 * 128, 128);
  std::vector<float> l(128), r(128);
  // Counts allocations for as long as this scope is alive.
  verra::testing::RealtimeScope rt;
  for (int i = 0; i < 64; ++i) {
    mix.event_on(3, 0, EventKind::NoteOn(60, 100));
    mix.event_on(0, 0, EventKind::Level(-2.0f * float(i % 3)));
    mix.process_piece(l, r);
  }
  EXPECT_EQ(rt.allocations(), 0u);
  // The pool was used, so the zero count covers the threaded path too.
  EXPECT_GT(mix.last_spread().pool_tasks, 0u);
}

// A string engine that counts the allocations of its every call, on whichever thread runs it.
class CountedStrings final : public Engine {
 public:
  // The count is held by reference and must outlive the engine, which the mix owns.
  CountedStrings(const params::Params& p, std::atomic<uint64_t>& count)
      : e_(p, RATE, 1), count_(count) {}
  void event(std::size_t offset, EventKind kind) override {
    counted([&] { e_.event(offset, kind); });
  }
  void process(std::span<float> l, std::span<float> r) override {
    counted([&] { e_.process(l, r); });
  }
  bool pieces() override { return true; }
  void process_piece(std::span<float> l, std::span<float> r) override {
    counted([&] { e_.process_piece(l, r); });
  }
  bool idle() override { return e_.idle(); }
  std::size_t active_voices() override { return e_.active_voices(); }

 private:
  // A scope per call counts the allocations of that call alone on whichever thread runs it; the
  // atomic lets pool threads add to the total concurrently.
  template <typename F>
  void counted(F f) {
    verra::testing::RealtimeScope rt;
    f();
    count_ += rt.allocations();
  }
  strings::StringEngine e_;
  std::atomic<uint64_t>& count_;
};

TEST(LayerMix, PlayingStringLayersAllocateNothingFromTheFirstCall) {
  // Declared before the mix, so it outlives the engines that refer to it.
  std::atomic<uint64_t> engines{0};
  LayerMix mix(RATE);
  params::Params six;
  ASSERT_TRUE(six.set("string_count", 6.0).ok());
  mix.set(0, std::make_unique<CountedStrings>(params::Params(), engines), on(1));
  mix.set(1, std::make_unique<CountedStrings>(six, engines), on(1, -3.0f, 1));
  mix.set(2, std::make_unique<CountedStrings>(six, engines), on(2, -6.0f));
  ASSERT_TRUE(mix.pieces());
  std::vector<float> l(128), r(128);
  // Allocations made by the mix itself are counted apart from the engines'.
  uint64_t mixer = 0;
  {
    verra::testing::RealtimeScope rt;
    for (int i = 0; i < 160; ++i) {
      const uint8_t root = static_cast<uint8_t>(40 + i % 12);
      // An eight-step pattern of chords, strums, a hammer-on with a sustain change, and a sweep of
      // note-offs on both channels.
      switch (i % 8) {
        case 0:
          for (uint8_t k : {root, uint8_t(root + 7), uint8_t(root + 12)}) {
            mix.event_on(1, 0, EventKind::NoteOn(k, 100));
            mix.event_on(2, 1, EventKind::NoteOn(k, 90));
          }
          break;
        case 2:
          mix.event_on(0, 0, EventKind::Strum(0, 3, i % 16 == 2));
          for (uint8_t k : {uint8_t(root + 4), uint8_t(root + 7), uint8_t(root + 12)})
            mix.event_on(0, 0, EventKind::NoteOn(k, 80));
          break;
        case 3:
          mix.event_on(0, 0, EventKind::NoteArt(uint8_t(root + 14), 100, midi::Art::HAMMER_ON, 0));
          mix.event_on(3, 0, EventKind::NoteOn(uint8_t(root + 14), 100));
          mix.event_on(5, 0, EventKind::Sustain(i % 16 == 3 ? 127 : 0));
          break;
        case 5:
          for (uint8_t k = 40; k < 70; ++k) {
            mix.event_on(9, 0, EventKind::NoteOff(k));
            mix.event_on(9, 1, EventKind::NoteOff(k));
          }
          break;
        default: break;
      }
      mix.process_piece(l, r);
    }
    mixer = rt.allocations();
  }
  EXPECT_EQ(mixer, 0u);
  EXPECT_EQ(engines.load(), 0u);
  // Some work must have been done, so the zero counts cannot come from an idle mix.
  EXPECT_GT(mix.last_spread().pool_tasks + mix.active_voices(), 0u);
}

TEST(LayerMixDeathTest, SlotAboveFourStops) {
  LayerMix mix(RATE);
  // Slot 5 is refused, and the set stops with this message.
  EXPECT_DEATH(mix.set(5, std::make_unique<ToneEngine>(), on(1)), "a layer slot above 4");
}

}  // namespace
}  // namespace fretverra_core::stream::layers

namespace fretverra_core::stream::layers {
namespace {

// A moved engine keeps sounding from its new slot; what played there rings out released.
TEST(LayerMix, MoveLayerTakesTheEngineAndRetiresTheTarget) {
  // BLOCK frames per second at this rate, as in the ring-out test.
  LayerMix mix(1024.0);
  auto first = std::make_unique<testing::ToneEngine>(uint64_t(1) << 40);
  auto second = std::make_unique<testing::ToneEngine>(uint64_t(1) << 40);
  testing::ToneEngine* moved = first.get();
  mix.set(0, std::move(first), LayerSettings{});
  mix.set(2, std::move(second), LayerSettings{});
  // The engine at slot 0 takes slot 2; slot 2's old engine goes to the ringing list.
  mix.move_layer(0, 2);
  EXPECT_EQ(mix.layer(0), nullptr);
  ASSERT_NE(mix.layer(2), nullptr);
  EXPECT_EQ(mix.layer(2)->engine.get(), moved);
  EXPECT_EQ(mix.ringing().size(), 1u);
  // Moving from an empty slot leaves both slots as they were.
  mix.move_layer(1, 3);  // nothing at 1: nothing changes
  EXPECT_EQ(mix.layer(3), nullptr);
  EXPECT_NE(mix.layer(2), nullptr);
}

}  // namespace
}  // namespace fretverra_core::stream::layers
