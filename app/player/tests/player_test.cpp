#include "app/player/player.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "app/player/in_blocks.h"
#include "app/player/limit_as_live.h"
#include "app/player/tests/fake_output.h"
#include "app/player/tests/fake_pace.h"
#include "testing/fake_engine.h"
#include "testing/stall_watch.h"

namespace fretverra::player {
namespace {

using fretverra_core::midi::EventKind;
using testing::eventually;
using testing::FakeDevice;
using verra::testing::FakeEngine;
using namespace std::chrono_literals;

std::unique_ptr<FakeEngine> fake(bool pieces = true) {
  FakeEngine::Options o;
  o.pieces = pieces;
  o.log = false;
  return std::make_unique<FakeEngine>(o);
}

TEST(PlayerStart, DelayFloors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double asked;
    OutputMode mode;
    bool pieces;
    double seconds;
    bool piece_mode;
  };
  const Case cases[] = {
      {0.010, OutputMode::Shared, true, 0.02, true},
      {0.010, OutputMode::Silent, true, 0.02, true},
      {0.010, OutputMode::Exclusive, true, 0.015, true},
      {0.010, OutputMode::Host, true, 0.010, true},
      {0.010, OutputMode::Shared, false, 0.045, false},
      {0.060, OutputMode::Shared, true, 0.060, false},
      {0.050, OutputMode::Shared, true, 0.050, true},
      {nan, OutputMode::Shared, true, 0.045, false},
      {-1.0, OutputMode::Shared, false, 0.045, false},
  };
  for (const Case& c : cases) {
    const DelayChoice d = floor_delay(c.asked, c.mode, c.pieces);
    EXPECT_EQ(d.seconds, c.seconds) << c.asked << " " << mode_name(c.mode) << " " << c.pieces;
    EXPECT_EQ(d.piece_mode, c.piece_mode) << c.asked << " " << mode_name(c.mode);
  }
  EXPECT_EQ(frames_of(0.045, 48000.0), 2160u);
  EXPECT_EQ(ring_samples(2160), 28896u);
}

TEST(PlayerStart, DelayRaisedForLargePulls) {
  RaisedDelay r = raise_for_device(1056, 2160, 48000.0, false);
  EXPECT_EQ(r.frames, 2736u);
  ASSERT_TRUE(r.period.has_value());
  EXPECT_EQ(r.period->period, 1056u);
  EXPECT_EQ(r.period->asked, 2160u);

  r = raise_for_device(1056, 960, 48000.0, true);
  EXPECT_EQ(r.frames, 1536u);
  // At most 10 ms never raises; the raise stops 8192 frames above.
  EXPECT_FALSE(raise_for_device(480, 2160, 48000.0, false).period.has_value());
  EXPECT_EQ(raise_for_device(100000, 2160, 48000.0, false).frames, 2160u + 8192u);
}

// The warm-up sees what the device pulls: the delay is raised in Shared mode, never in
// Exclusive mode, and not for a device that pulls 10 ms at a time.
TEST(PlayerStart, TheWarmUpRaisesTheDelay) {
  struct Case {
    OutputMode mode;
    std::size_t frames;
    double asked;
    bool pieces;
    uint64_t delay;
    bool period;
  };
  const Case cases[] = {
      {OutputMode::Shared, 1056, 0.045, false, 2736, true},
      {OutputMode::Shared, 1056, 0.010, true, 1536, true},
      // In piece mode a delay of 0.045 s already covers a pull of 1056 frames.
      {OutputMode::Shared, 1056, 0.045, true, 2160, false},
      {OutputMode::Shared, 480, 0.045, false, 2160, false},
      {OutputMode::Exclusive, 1056, 0.045, false, 2160, false},
  };
  for (const Case& c : cases) {
    FakeDevice d;
    d.frames = c.frames;
    d.period = 1ms;
    verra::testing::StallWatch watch;
    auto p = Player::start(fake(c.pieces), c.asked, c.mode, 0, d.both());
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ((*p)->output_name, "fake device");
    // The warm-up waits at most 400 ms for the device's first pulls: a raise is seen when the
    // device's thread was not kept from a processor for most of that.
    if (c.period && !watch.calm(200ms, "the raise for " + std::to_string(c.frames) + " frames"))
      continue;
    EXPECT_EQ((*p)->delay_frames, c.delay) << c.frames << " " << mode_name(c.mode);
    EXPECT_EQ((*p)->device_period.has_value(), c.period);
    if (c.period && (*p)->device_period) {
      EXPECT_EQ((*p)->device_period->period, 1056u);
    }
  }
}

TEST(PlayerStart, OutputFailures) {
  for (FakeDevice::Answer a : {FakeDevice::Answer::Error, FakeDevice::Answer::Silence}) {
    FakeDevice d;
    d.answer = a;
    auto p = Player::start(fake(), 0.045, OutputMode::Shared, 0, d.as_shared());
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(),
              a == FakeDevice::Answer::Error ? d.error : "the sound output could not be opened");
    EXPECT_EQ(d.seen->opened.load(), 1);
    EXPECT_EQ(d.seen->threads.load(), 0);
  }
  // A mode without a device.
  auto p = Player::start(fake(), 0.045, OutputMode::Exclusive, 0, {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "no audio output device");
}

TEST(PlayerStart, TheOutputCanBeReleasedEarly) {
  FakeDevice d;
  d.period = 1ms;
  auto p = Player::start(fake(), 0.045, OutputMode::Shared, 0, d.as_shared());
  ASSERT_TRUE(p);
  EXPECT_EQ(d.seen->threads.load(), 1);
  (*p)->release_output();
  EXPECT_EQ(d.seen->threads.load(), 0);
  // The rest keeps running until the drop.
  EXPECT_TRUE((*p)->events.send({0, 0, EventKind::NoteOn(60, 10)}));
}

TEST(PlayerStart, HostMode) {
  struct Case {
    double asked;
    uint64_t frames;
  };
  for (const Case& c : {Case{0.010, 480}, Case{-0.5, 0}, Case{0.0, 0}, Case{0.1, 4800}}) {
    auto p = Player::start(fake(false), c.asked, OutputMode::Host, 48000);
    ASSERT_TRUE(p) << p.error();
    Player& player = **p;
    EXPECT_EQ(player.delay_frames, c.frames) << c.asked;
    ASSERT_TRUE(player.host.has_value());
    EXPECT_EQ(player.host->lead, c.frames);
    EXPECT_TRUE(player.piece_mode);
    EXPECT_FALSE(player.pieces);
    EXPECT_EQ(player.output_name, "the host");
    // A block-only engine plays through the block runner.
    EXPECT_NE(dynamic_cast<InBlocks*>(&player.host->renderer->current()), nullptr);
  }
  EXPECT_FALSE(Player::start(fake(), 0.01, OutputMode::Host, 0));
}

// The host side: chunks of at most 1024 frames, events stamped on the host's frames, a mute
// ramp over 5 ms.
TEST(HostRender, ChunksStampsAndMute) {
  auto e = std::make_unique<FakeEngine>();
  FakeEngine* engine = e.get();
  auto p = Player::start(std::move(e), 0.010, OutputMode::Host, 48000);
  ASSERT_TRUE(p);
  Player& player = **p;
  player.stats->volume.store(-6.0f);  // gain 1
  HostRender& host = *player.host;
  host.renderer->limiter.reset();

  std::vector<float> left(3000), right(3000);
  host.render(left, right);
  EXPECT_EQ(host.renderer->rendered(), 3000u);
  EXPECT_EQ(engine->pieces_done, 3u);  // 1024 + 1024 + 952
  EXPECT_EQ(player.clock->heard(), 3000u);

  // A live event: heard position plus the lead.
  const uint64_t at = player.clock->heard() + host.lead;
  ASSERT_TRUE(player.events.send({at, 0, EventKind::NoteOn(60, 127)}));
  host.render(left, right);
  const auto peak = std::max_element(left.begin(), left.end()) - left.begin();
  EXPECT_EQ(static_cast<uint64_t>(peak) + 3000, at);
  EXPECT_FLOAT_EQ(left[peak], 1.0f);
  EXPECT_EQ(player.stats->pulls.load(), 2u);

  // Muting: 240 frames down to 0 at 48 kHz, then back up.
  engine->options().level = 0.5f;
  player.stats->muted.store(true);
  std::vector<float> l(300), r(300);
  host.render(l, r);
  EXPECT_NEAR(l[0], 0.5 * (1.0 - 1.0 / 240.0), 1e-6);
  EXPECT_EQ(l[239], 0.0f);
  EXPECT_EQ(r[299], 0.0f);
  player.stats->muted.store(false);
  host.render(l, r);
  EXPECT_NEAR(l[0], 0.5 / 240.0, 1e-6);
  EXPECT_EQ(l[239], 0.5f);
}

// Silent mode end to end: a live event stamped heard + delay sounds exactly at its frame in the
// recorded take (after the limiter's look-ahead), and pacing pulls 480 frames at the rate.
TEST(SilentPlayer, AnEventSoundsAtItsFrame) {
  const auto began = std::chrono::steady_clock::now();
  verra::testing::StallWatch pacing;
  auto p = Player::start(std::make_unique<FakeEngine>(), 0.060, OutputMode::Silent);
  ASSERT_TRUE(p) << p.error();
  Player& player = **p;
  EXPECT_EQ(player.output_name, "silent output");
  EXPECT_EQ(player.delay_frames, 2880u);
  EXPECT_FALSE(player.piece_mode);
  ASSERT_TRUE(player.commands.send(Cmd{Cmd::Record{std::nullopt, true}}));
  ASSERT_TRUE(eventually([&] { return player.stats->recorder_state.load() == RECORDER_ARMED; }));

  std::vector<float> take;
  std::optional<uint64_t> event_at;
  bool ended = false;
  const auto collect = [&] {
    while (auto rec = player.reports.try_receive()) {
      if (auto* s = std::get_if<Rec::Start>(&rec->what)) take = s->preroll;
      if (auto* b = std::get_if<Rec::Block>(&rec->what)) {
        take.insert(take.end(), b->samples.begin(), b->samples.end());
      }
      if (auto* e = std::get_if<Rec::Event>(&rec->what)) event_at = e->at;
      if (std::holds_alternative<Rec::End>(rec->what)) ended = true;
    }
  };
  // The sound thread renders up to 512 frames short of heard + delay: the event is on time
  // unless this thread is kept from a processor for about 10 ms between the two lines.
  verra::testing::StallWatch sending({0}, {verra::testing::this_thread_name()});
  const uint64_t at = player.clock->heard() + player.delay_frames;
  ASSERT_TRUE(player.events.send({at, 0, EventKind::NoteOn(60, 20)}));
  const std::size_t lookahead = live_limiter(48000.0).lookahead();
  // The take holds the impulse once a block past it is recorded.
  ASSERT_TRUE(eventually([&] {
    collect();
    return event_at && player.stats->take_length.load() > *event_at + lookahead;
  }));
  if (sending.calm(5ms, "the event's timeliness")) {
    EXPECT_EQ(player.stats->late_events.load(), 0u);
  }
  // Stop the take at once.
  ASSERT_TRUE(player.commands.send(Cmd{Cmd::Record{std::nullopt, false}}));
  ASSERT_TRUE(player.commands.send(Cmd{Cmd::Record{std::nullopt, false}}));
  ASSERT_TRUE(eventually([&] {
    collect();
    return ended;
  }));
  std::size_t loudest = 0;
  for (std::size_t i = 0; i < take.size(); i += 2) {
    if (std::abs(take[i]) > std::abs(take[loudest])) loudest = i;
  }
  EXPECT_EQ(loudest / 2, *event_at + lookahead);
  EXPECT_NEAR(take[loudest], 20.0 / 127.0 * LIVE_INPUT_GAIN, 1e-3);

  // Pacing, over a second of play at least: 480 frames a pull, never ahead of real time.
  ASSERT_TRUE(eventually([&] { return player.stats->frames_played.load() >= 48000; }));
  const std::shared_ptr<Stats> stats = player.stats;
  p->reset();  // the counts stand still
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const uint64_t played = stats->frames_played.load();
  EXPECT_EQ(stats->largest_pull.load(), 480u);
  EXPECT_EQ(played, 480 * stats->pulls.load());
  EXPECT_LE(static_cast<double>(played), elapsed * 48000.0 + 480.0);
  EXPECT_TRUE(stats->started.load());
  // ... and not behind it by half a second.
  if (pacing.calm(100ms, "how far pacing kept up")) {
    EXPECT_GE(static_cast<double>(played), (elapsed - 0.5) * 48000.0);
  }
}

std::size_t threads_alive() {
  std::size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Start and drop the player again and again in every mode while four threads send events and
// commands to whichever player is running: nothing races and every thread is joined.
TEST(PlayerCycles, StartAndDropWhileSending) {
  int cycles = 100;
  if (const char* n = std::getenv("FRETVERRA_PLAYER_CYCLES")) cycles = std::atoi(n);
  // A first thread started and joined, so that a runtime's own helper thread (a sanitizer
  // starts one with the first thread) is counted before as well as after.
  std::thread([] {}).join();
  const std::size_t before = threads_alive();

  std::mutex slot_lock;
  std::optional<Sender<TimedEvent>> events;
  std::optional<Sender<Cmd>> commands;
  std::atomic<bool> done{false};
  std::atomic<uint64_t> sent{0};
  std::vector<std::thread> senders;
  senders.reserve(4);
  for (int s = 0; s < 4; ++s) {
    senders.emplace_back([&, s] {
      uint64_t i = 0;
      while (!done.load()) {
        std::optional<Sender<TimedEvent>> ev;
        std::optional<Sender<Cmd>> cmd;
        {
          std::lock_guard<std::mutex> lock(slot_lock);
          ev = events;
          cmd = commands;
        }
        if (ev) {
          const auto key = static_cast<uint8_t>(21 + (i % 88));
          if (ev->send({i * 64, static_cast<uint8_t>(s), EventKind::NoteOn(key, 64)})) ++sent;
          (void)ev->send({i * 64 + 32, static_cast<uint8_t>(s), EventKind::NoteOff(key)});
        }
        if (cmd && i % 50 == 0) (void)cmd->send(Cmd{Cmd::Panic{}});
        ++i;
        std::this_thread::sleep_for(50us);
      }
    });
  }

  FakeDevice d;
  d.period = 500us;
  d.frames = 256;
  const OutputMode modes[] = {OutputMode::Silent, OutputMode::Shared, OutputMode::Exclusive,
                              OutputMode::Host};
  for (int c = 0; c < cycles; ++c) {
    const OutputMode mode = modes[c % 4];
    auto p = Player::start(fake(c % 3 != 0), 0.02 + 0.01 * (c % 5), mode, 48000, d.both());
    ASSERT_TRUE(p) << p.error();
    {
      std::lock_guard<std::mutex> lock(slot_lock);
      events = (*p)->events;
      commands = (*p)->commands;
    }
    if (mode == OutputMode::Host) {
      std::vector<float> l(512), r(512);
      for (int i = 0; i < 4; ++i) (*p)->host->render(l, r);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(c % 7));
    }
    if (c % 2 == 0) {
      std::lock_guard<std::mutex> lock(slot_lock);
      events.reset();
      commands.reset();
    }
    p->reset();  // dropped while the senders may still hold its channels
  }
  done = true;
  for (std::thread& t : senders) t.join();
  EXPECT_GT(sent.load(), 0u);
  EXPECT_EQ(d.seen->threads.load(), 0);
  EXPECT_EQ(threads_alive(), before);
}

}  // namespace
}  // namespace fretverra::player
