/*
 * Drives a Renderer through the Rig: events and commands go into its channels, then each block
 * runs take, render and done in that order. take drains the channels into the pending queue and
 * announces notes, render mixes the engines into left and right, and done publishes the shared
 * Stats and Keys. The FakeEngine logs what each engine receives and plays an impulse, so a frame
 * in the output shows where an event landed. Engine swaps, panic, layer edits, piece mode, the
 * limiter, allocation on the rendering thread and concurrent senders are each checked against
 * these shared results.
 */
#include "app/player/renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <thread>
#include <vector>

#include "app/player/in_blocks.h"
#include "app/player/tests/rig.h"
#include "base/convert.h"
#include "engine/params.h"
#include "engine/render.h"
#include "engine/stream/layers/layer_mix.h"
#include "engine/stream/strings/string_engine.h"
#include "testing/alloc_hook.h"

namespace fretverra::player {
namespace {

using fretverra_core::midi::Tag;
using fretverra_core::stream::BLOCK;
using fretverra_core::stream::layers::LayerMix;
using fretverra_core::stream::layers::LayerSettings;
using testing::Rig;
using verra::testing::FakeEngine;
using EK = fretverra_core::midi::EventKind;

// Keeps only the kinds from the fake's log, in the order it got them, so a test can compare
// sequences without frames or channels.
std::vector<EK> kinds(const FakeEngine& e) {
  std::vector<EK> out;
  for (const auto& l : e.log) out.push_back(l.event);
  return out;
}

// Where events land: late ones at the block's first frame (counted and reported there),
// early ones at their exact frame, in both block and piece mode.
TEST(Renderer, EventsLandOnTheirFrame) {
  // ahead is the send time relative to the render position; late is the late_events count the case
  // expects.
  struct Case {
    const char* name;
    bool piece_mode;
    int64_t ahead;  // event time minus the render position when it is sent
    uint64_t late;
  };
  for (const Case c :
       {Case{"100 late", false, -100, 1}, Case{"10000 ahead", false, 10000, 0},
        Case{"100 late, pieces", true, -100, 1}, Case{"10000 ahead, pieces", true, 10000, 0}}) {
    SCOPED_TRACE(c.name);
    Rig rig({}, c.piece_mode);
    // In piece mode the renderer is fed 128-frame pieces instead of whole blocks.
    const std::size_t piece = c.piece_mode ? 128 : BLOCK;
    rig.block(piece);
    const uint64_t now = rig.r->rendered();
    // For "100 late" the time is now - 100, a frame already rendered; for "10000 ahead" it is now
    // + 10000.
    const uint64_t time = static_cast<uint64_t>(static_cast<int64_t>(now) + c.ahead);
    rig.send(time, 2, EK::NoteOn(60, 100));
    // take alone drains the channel, so the event is announced before any audio is rendered.
    rig.r->take();
    // Announced at once, played only in the block that covers its frame.
    ASSERT_EQ(rig.fake->announced.size(), 1u);
    EXPECT_EQ(rig.fake->announced[0].key, 60);
    EXPECT_EQ(rig.fake->announced[0].channel, 2);
    // Renders every piece that ends at or before the event's frame, and each must leave the log
    // empty. Example: in piece mode now is 128 and time is 10128, so 78 pieces pass silently and
    // the next one starts at 9984 + 128 = 10112.
    while (rig.r->rendered() + piece <= time) {
      rig.block(piece);
      EXPECT_TRUE(rig.fake->log.empty());
    }
    rig.block(piece);
    ASSERT_EQ(rig.fake->log.size(), 1u);
    // A late event is heard at the first frame of the next block, which is now, not at its own
    // past time.
    const uint64_t heard = std::max(time, now);
    EXPECT_EQ(rig.fake->log[0].frame, heard);
    EXPECT_EQ(rig.fake->log[0].channel, 2);
    EXPECT_EQ(rig.stats->late_events.load(), c.late);
    // The impulse sits on that frame of the output.
    const std::size_t at = static_cast<std::size_t>(heard - (rig.r->rendered() - piece));
    EXPECT_FLOAT_EQ(rig.r->left()[at], 100.0f / 127.0f);
    // Keys are looked up by frame, so the key must flip exactly at the frame where the event was
    // heard.
    EXPECT_FALSE(rig.keys->at(heard - 1).held.test(60));
    EXPECT_TRUE(rig.keys->at(heard).held.test(60));
  }
}

// The first take stops at Dropped and leaves 4 pending: the three at 500 and the one at 100. The
// second take picks up NoteOn(66). Render plays them by time, and equal times keep the order they
// were sent in, so 64 comes first.
TEST(Renderer, EqualTimesKeepTheirArrivalOrderAndDroppedEventsEndADrain) {
  Rig rig;
  rig.send(500, 0, EK::NoteOn(60, 90));
  rig.send(500, 0, EK::NoteOff(60));
  rig.send(500, 0, EK::NoteOn(62, 90));
  rig.send(100, 0, EK::NoteOn(64, 90));
  rig.send(0, 0, EK::Dropped());
  rig.send(500, 0, EK::NoteOn(66, 90));
  rig.r->take();
  EXPECT_EQ(rig.r->pending(), 4u);
  rig.r->take();
  EXPECT_EQ(rig.r->pending(), 5u);
  rig.r->render(BLOCK);
  rig.r->done(BLOCK);
  EXPECT_EQ(kinds(*rig.fake),
            (std::vector<EK>{EK::NoteOn(64, 90), EK::NoteOn(60, 90), EK::NoteOff(60),
                             EK::NoteOn(62, 90), EK::NoteOn(66, 90)}));
}

// Scheduling past MAX_PENDING leaves the count at the cap; the five extra events are not kept.
TEST(Renderer, FarFutureEventsAreBounded) {
  Rig rig;
  for (std::size_t i = 0; i < Renderer::MAX_PENDING + 5; ++i) {
    rig.r->schedule(1'000'000'000 + i, 0, EK::NoteOff(60));
  }
  EXPECT_EQ(rig.r->pending(), Renderer::MAX_PENDING);
}

// Cmd::Engine at R (48000 Hz): the old engine plays at gain 1 to R + 96000, fades to 0 at
// R + 288000, and is dropped after the first block starting at or after that.
TEST(Renderer, AReplacedEngineRingsThenFades) {
  // In the plain rig a level of 1 makes every output sample equal the old engine's gain, so out
  // can be read as the fade curve.
  FakeEngine::Options loud;
  loud.level = 1.0f;
  Rig rig(loud);
  rig.block();
  const uint64_t R = rig.r->rendered();
  rig.cmd(Cmd{Cmd::Engine{std::make_unique<FakeEngine>()}});
  std::vector<float> out;
  // Renders through the first block that starts at or after R + 288000. Both engines must be
  // present until then, and only one from that block on.
  while (rig.r->rendered() < R + 288000 + BLOCK) {
    const uint64_t start = rig.r->rendered();
    auto b = rig.block();
    out.insert(out.end(), b.begin(), b.end());
    EXPECT_EQ(rig.r->engines(), start < R + 288000 ? 2u : 1u) << start;
  }
  // out begins at frame R, because the swap took effect in the block that starts there.
  auto gain = [&](uint64_t frame) { return out[frame - R]; };
  EXPECT_EQ(gain(R), 1.0f);
  EXPECT_EQ(gain(R + 96000 - 1024), 1.0f);
  EXPECT_NEAR(gain(R + 96000), 1.0f, 1e-2);
  // The fade falls linearly from 1 at R + 96000 to 0 at R + 288000. Halfway, at R + 192000, that
  // is 1 - 96000/192000 = 0.5; at R + 287000 it is 1000/192000.
  EXPECT_NEAR(gain(R + 192000), 0.5f, 1e-4);
  EXPECT_NEAR(gain(R + 287000), 1000.0f / 192000.0f, 1e-4);
  EXPECT_EQ(gain(R + 288000 + 800), 0.0f);
  // Sampling every 97 frames checks that the fade never rises anywhere across its span.
  for (uint64_t f = R + 96000; f + 1 < R + 288000; f += 97) EXPECT_LE(gain(f + 1), gain(f));
}

// Once the retiring engine reports idle, it is removed at the next block instead of finishing its
// fade, and the retiring count goes back to 0.
TEST(Renderer, AnIdleRetiringEngineIsDroppedAtOnce) {
  Rig rig;
  rig.block();
  rig.cmd(Cmd{Cmd::Engine{std::make_unique<FakeEngine>()}});
  rig.block();
  EXPECT_EQ(rig.r->engines(), 2u);
  rig.fake->options().idle = true;
  rig.block();
  EXPECT_EQ(rig.r->engines(), 1u);
  EXPECT_EQ(rig.stats->retiring_engines.load(), 0u);
}

// Three quick swaps: the oldest retiring engine is hurried out within a quarter second; the two
// newest keep their ring and fade.
TEST(Renderer, ThreeQuickSwapsHurryAllButTheTwoNewest) {
  // Three swaps sent before one take leave four engines: the original and three new ones.
  Rig rig;
  rig.block();
  std::vector<FakeEngine*> fakes{rig.fake};
  for (int i = 0; i < 3; ++i) {
    auto e = std::make_unique<FakeEngine>();
    fakes.push_back(e.get());
    rig.cmd(Cmd{Cmd::Engine{std::move(e)}});
  }
  rig.block();
  EXPECT_EQ(rig.r->engines(), 4u);
  // The swaps were taken at the start of the second block, which begins at frame BLOCK.
  const uint64_t R = BLOCK;
  while (rig.r->rendered() < R + 12000) rig.block();
  rig.block();
  EXPECT_EQ(rig.r->engines(), 3u);
  EXPECT_EQ(&rig.r->current(), fakes[3]);
  while (rig.r->rendered() < R + 288000 - BLOCK) rig.block();
  EXPECT_EQ(rig.r->engines(), 3u);
  rig.block();
  rig.block();
  EXPECT_EQ(rig.r->engines(), 1u);
}

// The new engine must get only nonzero pedals (Sostenuto(0) is not replayed) and the last level
// per channel (-4, not -3, on channel 2). Levels come in channel order, so channel 1 precedes
// channel 2 even though it was sent later.
TEST(Renderer, ANewEngineGetsPedalsAndLevelsFirst) {
  Rig rig;
  rig.send(0, 0, EK::Sustain(127));
  rig.send(0, 5, EK::Soft(40));
  rig.send(0, 5, EK::Sostenuto(0));
  rig.send(0, 2, EK::Level(-3.0f));
  rig.send(0, 1, EK::Level(-9.0f));
  rig.send(0, 2, EK::Level(-4.0f));
  rig.block();
  EXPECT_EQ(rig.stats->channel_levels[2].load(), -4.0f);
  auto e = std::make_unique<FakeEngine>();
  FakeEngine* fresh = e.get();
  rig.cmd(Cmd{Cmd::Engine{std::move(e)}});
  rig.send(rig.r->rendered() + 10, 0, EK::NoteOn(50, 80));
  rig.block();
  ASSERT_EQ(fresh->log.size(), 5u);
  EXPECT_EQ(fresh->log[0].event, EK::Sustain(127));
  EXPECT_EQ(fresh->log[0].channel, 0);
  EXPECT_EQ(fresh->log[1].event, EK::Soft(40));
  EXPECT_EQ(fresh->log[1].channel, 5);
  EXPECT_EQ(fresh->log[2].event, EK::Level(-9.0f));
  EXPECT_EQ(fresh->log[2].channel, 1);
  EXPECT_EQ(fresh->log[3].event, EK::Level(-4.0f));
  EXPECT_EQ(fresh->log[3].channel, 2);
  // Replayed state lands at frame 0 of the new engine's own count, before its first note.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fresh->log[i].frame, 0u);  // its own first frame
  EXPECT_EQ(fresh->log[4].event, EK::NoteOn(50, 80));
  // The old engine no longer gets new notes, but it still gets releases and pedals.
  rig.send(rig.r->rendered(), 0, EK::NoteOff(50));
  rig.block();
  // The release reaches both engines, so a note started before the swap can still end in the old
  // one.
  EXPECT_EQ(rig.fake->log.back().event, EK::NoteOff(50));
  EXPECT_EQ(fresh->log.back().event, EK::NoteOff(50));
}

// Panic must reach every engine, drop the pending events and reset the shown keys and the
// recorder's held keys and pedals from the panic's frame on.
TEST(Renderer, PanicReachesRetiringEnginesAndResetsTheKeys) {
  Rig rig;
  rig.send(0, 0, EK::Sustain(127));
  rig.send(0, 3, EK::NoteOn(60, 90));
  rig.send(0, 3, EK::Level(-2.0f));
  rig.block();
  auto e = std::make_unique<FakeEngine>();
  FakeEngine* fresh = e.get();
  rig.cmd(Cmd{Cmd::Engine{std::move(e)}});
  rig.send(rig.r->rendered() + 5000, 0, EK::NoteOn(70, 90));
  rig.block();
  ASSERT_EQ(rig.r->pending(), 1u);
  EXPECT_TRUE(rig.keys->at(BLOCK).held.test(60));
  const std::size_t old_before = rig.fake->log.size();
  const std::size_t new_before = fresh->log.size();
  rig.cmd(Cmd{Cmd::Panic{}});
  const uint64_t at = rig.r->rendered();
  rig.block();
  EXPECT_EQ(rig.r->pending(), 0u);
  for (FakeEngine* f : {rig.fake, fresh}) {
    const std::size_t before = f == rig.fake ? old_before : new_before;
    // Per channel, 88 NoteOffs (keys 21 to 108) and three pedal resets make 91 events; 16 channels
    // give 1456. Channel 0 comes first, so entry 91 belongs to channel 1.
    ASSERT_EQ(f->log.size() - before, 16u * 91u);
    EXPECT_EQ(f->forgets, 1u);
    EXPECT_EQ(f->log[before].event, EK::NoteOff(21));
    EXPECT_EQ(f->log[before + 87].event, EK::NoteOff(108));
    EXPECT_EQ(f->log[before + 88].event, EK::Sustain(0));
    EXPECT_EQ(f->log[before + 90].event, EK::Soft(0));
    EXPECT_EQ(f->log[before + 91].channel, 1);
  }
  // Keys before the panic's frame keep their old state; only frames from at onward are cleared.
  EXPECT_TRUE(rig.keys->at(at - 1).held.test(60));
  auto shown = rig.keys->at(at);
  EXPECT_FALSE(shown.held.any());
  EXPECT_EQ(shown.pedals[0], 0);
  EXPECT_FALSE(rig.r->recorder().held()[3].any());
  EXPECT_EQ(rig.r->recorder().pedals()[0][0], 0);
  // The levels stay: a new engine still gets them, and no pedal.
  auto e2 = std::make_unique<FakeEngine>();
  FakeEngine* third = e2.get();
  rig.cmd(Cmd{Cmd::Engine{std::move(e2)}});
  rig.block();
  EXPECT_EQ(kinds(*third), (std::vector<EK>{EK::Level(-2.0f)}));
}

LayerSettings listening_to(uint16_t mask) {
  LayerSettings s;
  s.channels = mask;
  return s;
}

// A Layers edit must run exactly once when the current engine is a LayerMix, and be destroyed
// without running otherwise. owned makes the lambda move-only.
TEST(Renderer, LayerEditsRunOnceOnTheMixerOrAreDropped) {
  auto calls = std::make_shared<int>(0);
  auto owned = std::make_unique<int>(7);  // the edit is move-only
  {
    auto mix = std::make_unique<LayerMix>(48000.0);
    Rig rig(std::move(mix), false, 48000.0, true);
    rig.cmd(Cmd{Cmd::Layers{[calls, o = std::move(owned)](LayerMix& m) {
      *calls += *o;
      m.set(1, std::make_unique<FakeEngine>(), listening_to(1));
    }}});
    rig.block();
    EXPECT_EQ(*calls, 7);
    rig.block();
    EXPECT_EQ(*calls, 7);
    ASSERT_NE(rig.r->current().layers(), nullptr);
    EXPECT_NE(rig.r->current().layers()->layer(1), nullptr);
  }
  {
    Rig rig;
    rig.cmd(Cmd{Cmd::Layers{[calls](LayerMix&) { *calls += 100; }}});
    // Two owners of calls: this test and the copy captured in the queued command.
    EXPECT_EQ(calls.use_count(), 2);
    rig.block();
    EXPECT_EQ(*calls, 7);
    // The count falls to 1, so the command was destroyed; calls staying at 7 shows it never ran.
    EXPECT_EQ(calls.use_count(), 1);  // dropped, not called
  }
}

// Keys light only for events some listener hears: channel 3 has none, so key 64 stays unheld and
// its Sustain is not shown.
TEST(Renderer, KeysLightOnlyForListeningLayers) {
  auto mix = std::make_unique<LayerMix>(48000.0);
  mix->set(1, std::make_unique<FakeEngine>(), listening_to(0x0001));
  mix->set(4, std::make_unique<FakeEngine>(), listening_to(0x0004));
  Rig rig(std::move(mix), false, 48000.0, true);
  rig.send(10, 0, EK::NoteOn(60, 90));  // layer 1 hears channel 0
  rig.send(20, 2, EK::NoteOn(62, 90));  // only the compared preset hears channel 2
  rig.send(30, 3, EK::NoteOn(64, 90));  // nobody hears channel 3
  rig.send(40, 3, EK::Sustain(100));
  rig.send(50, 2, EK::Soft(90));
  rig.block();
  auto k = rig.keys->at(BLOCK);
  EXPECT_TRUE(k.held.test(60));
  EXPECT_TRUE(k.held.test(62));
  EXPECT_FALSE(k.held.test(64));
  EXPECT_EQ(k.pedals[0], 0);
  EXPECT_EQ(k.pedals[2], 90);
  EXPECT_FALSE(k.lights[0].lit);
  EXPECT_TRUE(k.lights[1].lit);
  // Layer 1's light records the frame of the note that lit it.
  EXPECT_EQ(k.lights[1].frame, 10u);
  EXPECT_FALSE(k.lights[2].lit);
}

// A block-only engine in piece mode is wrapped in InBlocks. Eight 128-frame pieces lead to one
// process call on the wrapped engine, and a LayerMix sent as an engine stays reachable through
// layers().
TEST(Renderer, PieceModeWrapsBlockEnginesAndKeepsTheirMixer) {
  FakeEngine::Options blocks;
  blocks.pieces = false;
  Rig rig(blocks, true);
  EXPECT_NE(dynamic_cast<InBlocks*>(&rig.r->current()), nullptr);
  for (int i = 0; i < 8; ++i) rig.block(128);
  EXPECT_EQ(rig.fake->processes, 1u);
  auto e = std::make_unique<FakeEngine>(blocks);
  rig.cmd(Cmd{Cmd::Engine{std::move(e)}});
  rig.block(128);
  EXPECT_NE(dynamic_cast<InBlocks*>(&rig.r->current()), nullptr);
  auto mix = std::make_unique<LayerMix>(48000.0);
  rig.cmd(Cmd{Cmd::Engine{std::move(mix)}});
  rig.block(128);
  EXPECT_NE(rig.r->current().layers(), nullptr);
}

// Gain and limiter: the output is the mix times 10^((volume + 6) / 20), limited under 0.891,
// 5 ms late; statistics follow it.
TEST(Renderer, GainLimiterAndStatistics) {
  // Not plain: the limiter and the volume gain are active, and the fake reports 3 voices.
  FakeEngine::Options o;
  o.level = 0.1f;
  o.voices = 3;
  Rig rig(o, false, 48000.0, false);
  ASSERT_TRUE(rig.r->limiter);
  const std::size_t delay = rig.r->limiter->lookahead();
  // 240 frames is 5 ms at 48000 Hz, so the first 240 output samples are silence.
  EXPECT_EQ(delay, 240u);
  auto b = rig.block();
  EXPECT_EQ(b[delay - 1], 0.0f);
  EXPECT_NEAR(b[delay], 0.1f * output_gain(0.0f), 1e-6);
  EXPECT_EQ(rig.stats->voices.load(), 3u);
  EXPECT_NEAR(rig.stats->peak_left.load(), 0.1f * output_gain(0.0f), 1e-6);
  EXPECT_EQ(rig.stats->limiter_window.load(), 0.0f);
  // 0.9 times the gain exceeds the 0.891 ceiling, so the limiter engages and its window statistic
  // rises.
  rig.fake->options().level = 0.9f;
  for (int i = 0; i < 3; ++i) rig.block();
  EXPECT_GT(rig.stats->limiter_window.load(), 5.0f);
  // take returns the peak and resets it, which the next line checks.
  EXPECT_LE(rig.stats->peak_left.take(), 0.891f + 1e-6f);
  EXPECT_EQ(rig.stats->peak_left.load(), 0.0f);
  EXPECT_EQ(rig.stats->limiter_osc.take(), rig.stats->limiter_window.take());
  EXPECT_EQ(rig.stats->frames_rendered.load(), 4u * BLOCK);
  EXPECT_TRUE(rig.stats->started.load());
}

// The real string engine in a layer mixer, through the renderer in 1024-frame blocks (unit
// gain, no limiter), sounds exactly as the offline render of the same events.
TEST(Renderer, MatchesTheOfflineRenderBitForBit) {
  const double rate = 24000.0;
  fretverra_core::params::Params p;
  ASSERT_TRUE(p.set("reverb_amount", 0.3).ok());
  auto mixer = [&] {
    auto mix = std::make_unique<LayerMix>(rate);
    mix->set(0, std::make_unique<fretverra_core::stream::strings::StringEngine>(p, rate, 5),
             LayerSettings{});
    return mix;
  };
  std::vector<fretverra_core::midi::Event> events{
      {EK::NoteOn(45, 100), 0.01, 0}, {EK::Sustain(127), 0.2, 0},   {EK::NoteOn(52, 90), 0.2, 0},
      {EK::NoteOff(45), 0.35, 0},     {EK::NoteOn(57, 70), 0.5, 1}, {EK::Sustain(0), 0.6, 0},
      {EK::NoteOff(57), 0.7, 1},      {EK::NoteOff(52), 0.75, 0},
  };
  auto offline_mix = mixer();
  const auto offline =
      fretverra_core::stream::render_offline_watched(*offline_mix, events, rate, 0.3, nullptr);
  Rig rig(mixer(), false, rate, true);
  for (const auto& e : events) {
    // Rounds seconds to the nearest frame: 0.01 s at 24000 Hz is frame 240.
    rig.send(verra::sat_cast<uint64_t>(verra::round_half_away(e.time * rate)), e.channel, e.kind);
  }
  std::vector<float> left, right;
  // Renders whole blocks until it covers the offline length; the extra tail is ignored.
  while (left.size() < offline.left.size()) {
    rig.block();
    left.insert(left.end(), rig.r->left().begin(), rig.r->left().end());
    right.insert(right.end(), rig.r->right().begin(), rig.r->right().end());
  }
  double energy = 0.0;
  for (std::size_t i = 0; i < offline.left.size(); ++i) {
    // Bit patterns are compared, so even a sign of zero or a last-bit rounding difference fails.
    ASSERT_EQ(std::bit_cast<uint32_t>(left[i]),
              std::bit_cast<uint32_t>(static_cast<float>(offline.left[i])))
        << i;
    ASSERT_EQ(std::bit_cast<uint32_t>(right[i]),
              std::bit_cast<uint32_t>(static_cast<float>(offline.right[i])))
        << i;
    energy += offline.left[i] * offline.left[i];
  }
  // The energy check rules out two silent renders passing as equal.
  EXPECT_GT(energy, 1.0);
}

// Ten seconds of blocks with events, panics and record commands allocate nothing on the
// rendering thread but the reports of the take the Part allows; a held measurement lock and a
// held key lock never stall a block.
TEST(Renderer, TheRenderingThreadDoesNotAllocateOrWait) {
  FakeEngine::Options o;
  // With logging off the fake does not grow its log during the measured blocks.
  o.log = false;
  o.level = 0.01f;
  Rig rig(o, false, 48000.0, false);
  // Warm the channels' free lists.
  for (int i = 0; i < 64; ++i) rig.send(0, 0, EK::NoteOff(30));
  // Record off, one block and a drain before measuring let first-use allocations happen outside
  // the RealtimeScope.
  rig.cmd(Cmd{Cmd::Record{std::nullopt, false}});
  rig.block();
  rig.drain();

  std::atomic<bool> release{false};
  std::atomic<bool> holding{false};
  // Holds the measurement lock for the whole loop, so every attempt to post a record finds the
  // slot busy.
  std::thread holder([&] {
    std::lock_guard<std::mutex> slot(rig.stats->measurement_lock);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding) std::this_thread::yield();

  uint64_t allocations = 0;
  std::size_t blocks = 0;
  std::size_t taken = 0;
  const std::size_t ten_seconds = 48000 * 10 / BLOCK;
  const auto t0 = std::chrono::steady_clock::now();
  // Runs at least ten seconds of audio and 1.1 s of wall time, so at least one measurement
  // interval ends while the lock is held.
  for (; blocks < ten_seconds ||
         std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(1100);
       ++blocks) {
    const uint64_t now = rig.r->rendered();
    for (int i = 0; i < 8; ++i) {
      rig.send(now + static_cast<uint64_t>(i) * 300, static_cast<uint8_t>(i),
               EK::NoteOn(static_cast<uint8_t>(40 + i), 90));
      rig.send(now + 2000 + static_cast<uint64_t>(i) * 300, static_cast<uint8_t>(i),
               EK::NoteOff(static_cast<uint8_t>(40 + i)));
    }
    rig.send(now, 3, EK::Level(-1.0f * static_cast<float>(blocks % 7)));
    rig.send(now, 0, EK::Sustain(blocks % 2 ? 0 : 127));
    if (blocks % 50 == 10) rig.cmd(Cmd{Cmd::Panic{}});
    if (blocks % 50 == 20) {
      // Armed and disarmed before the block's first note could start a take.
      rig.cmd(Cmd{Cmd::Record{8.0, true}});
      rig.cmd(Cmd{Cmd::Record{std::nullopt, false}});
    }
    {
      // Only take, render and done are counted; sending and draining stay outside the scope.
      verra::testing::RealtimeScope rt;
      rig.r->take();
      rig.r->render(BLOCK);
      rig.r->done(BLOCK);
      allocations += rt.allocations();
    }
    taken += rig.drain().size();
  }
  release = true;
  holder.join();
  EXPECT_EQ(taken, 0u);
  EXPECT_EQ(allocations, 0u);
  // The record for the busy interval is discarded instead of waited for.
  EXPECT_FALSE(rig.stats->measurement.has_value());  // the busy slot lost its records

  // A running take allocates its reports only.
  for (int i = 0; i < 3; ++i) rig.block();  // what is still scheduled plays out first
  rig.drain();
  rig.cmd(Cmd{Cmd::Record{std::nullopt, true}});
  // Zeroes the sustain pedal so the take starts with no pedal report at frame 0.
  rig.send(rig.r->rendered(), 0, EK::Sustain(0));
  std::size_t reports = 0;
  allocations = 0;
  for (std::size_t i = 0; i < 100; ++i) {
    const uint64_t now = rig.r->rendered();
    rig.send(now + 10, 0, EK::NoteOn(60, 90));
    rig.send(now + 500, 0, EK::NoteOff(60));
    {
      verra::testing::RealtimeScope rt;
      rig.r->take();
      rig.r->render(BLOCK);
      rig.r->done(BLOCK);
      allocations += rt.allocations();
    }
    reports += rig.drain().size();
  }
  // One Start, one Block per block and two note reports per block: 1 + 100 + 200.
  EXPECT_EQ(reports, 1u + 100u + 200u);
  // One buffer for the pre-roll and for each block, and at most one channel node per report.
  EXPECT_LE(allocations, 101u + reports);

  // Once the slot is free, the next interval's record is posted.
  std::this_thread::sleep_for(std::chrono::milliseconds(1010));
  rig.block();
  std::lock_guard<std::mutex> slot(rig.stats->measurement_lock);
  ASSERT_TRUE(rig.stats->measurement.has_value());
  EXPECT_EQ(rig.stats->measurement->engines, 1u);
  EXPECT_GT(rig.stats->measurement->audio_seconds, 0.0);
}

// Four threads send events and commands while the renderer drains and renders; every event
// arrives (checked under ThreadSanitizer by hand in a sanitizer build).
TEST(Renderer, FourSendersWhileRendering) {
  FakeEngine::Options o;
  o.log = false;
  Rig rig(o);
  constexpr int PER = 4000;
  std::atomic<int> finished{0};
  std::vector<std::thread> senders;
  senders.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // Each thread captures its own copies of the sending ends.
    senders.emplace_back([&, t, events = rig.events, commands = rig.commands] {
      for (int i = 0; i < PER; ++i) {
        events.send({0, static_cast<uint8_t>(t), EK::NoteOff(static_cast<uint8_t>(30 + i % 50))});
        // Every 1000th event also sends a record command, alternating on and off.
        if (i % 1000 == 0) commands.send(Cmd{Cmd::Record{std::nullopt, i % 2000 == 0}});
      }
      ++finished;
    });
  }
  std::size_t seen = 0;
  // Keeps rendering until all senders have finished and every event has reached the fake.
  while (finished < 4 || seen < 4u * PER) {
    rig.block();
    seen = rig.fake->events_seen;
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(seen, 4u * PER);
  // Events sent at time 0 after the first block count as late, so late_events cannot exceed the
  // number sent.
  EXPECT_LE(rig.stats->late_events.load(), 4u * PER);
}

}  // namespace
}  // namespace fretverra::player
