/*
 * Drives Transport on a SimPace clock at 48 kHz. Each test holds the clock, starts a transport,
 * schedules actions at simulated instants and then lets the clock go, so the transport's own
 * sleeps move time. Actions run on the transport thread, so they read through clones, which share
 * the transport's state without owning its thread, and they store results through Rig::keep. Timed
 * events and commands are read afterwards by draining the receivers. With one sleeping thread and
 * no jitter, every stamp and position is exact, so the tests compare with ==.
 */
#include "app/player/transport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/player/tests/sim_pace.h"

namespace fretverra::player {
namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
using testing::MS;
using testing::SimPace;

constexpr uint64_t DELAY = 4800;  // 100 ms at 48 kHz

// A transport on a simulated clock, with the ends of the player's channels. `record` keeps
// values taken inside scheduled actions, which run on the transport's thread.
struct Rig {
  // Shared with the transport, which reads heard() from it and sleeps on it.
  std::shared_ptr<SimPace> pace = std::make_shared<SimPace>();
  std::shared_ptr<VelocityMap> velocity = std::make_shared<VelocityMap>();
  // Reading ends the tests drain once the transport is done; replacing timed makes the transport's
  // sends fail, as in GonePlayerEndsIt.
  Receiver<TimedEvent> timed;
  Receiver<Cmd> commands;
  Sender<TimedEvent> timed_in;
  Sender<Cmd> commands_in;
  std::mutex lock;
  std::vector<double> record;

  Rig() {
    pace->hold();  // each test lets the clock go once its actions are scheduled
    auto [ts, tr] = make_channel<TimedEvent>();
    auto [cs, cr] = make_channel<Cmd>();
    timed = std::move(tr);
    commands = std::move(cr);
    timed_in = ts;
    commands_in = cs;
  }
  Transport start(std::vector<Event> events) {
    return Transport::start(std::move(events), commands_in, timed_in, pace, velocity, DELAY);
  }
  void keep(double v) {
    std::lock_guard<std::mutex> g(lock);
    record.push_back(v);
  }
  std::vector<double> kept() {
    std::lock_guard<std::mutex> g(lock);
    return record;
  }
  // Waits (in real time, at most 30 s) for the transport to be done.
  static void wait_done(const Transport& t) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls done in real time, because the clock itself moves only in the transport's sleeps.
    while (!t.shared->done.load()) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the transport was not done within 30 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
};

TEST(Transport, StampsEachEventAtStartPlusItsFrame) {
  Rig rig;
  // all turns shaping on, and table[100] = 50 maps velocity 100 to 50.
  rig.velocity->all = true;
  rig.velocity->table[100] = 50;
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0},
                           {EventKind::Sustain(127), 0.25, 1},
                           {EventKind::NoteOn(62, 80), 0.25, 1},
                           {EventKind::NoteOff(60), 1.00001, 0}});
  // The length is the last event's time, unrounded.
  EXPECT_EQ(t.length, 1.00001);
  rig.pace->go();
  Rig::wait_done(t);
  const auto got = testing::drain(rig.timed);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].time, DELAY);
  EXPECT_EQ(got[0].event, EventKind::NoteOn(60, 50));
  // 0.25 s at 48 kHz is 12000 frames, and 1.00001 s rounds to 48000.
  EXPECT_EQ(got[1].time, DELAY + 12000);
  EXPECT_EQ(got[1].event, EventKind::Sustain(127));
  EXPECT_EQ(got[2].time, DELAY + 12000);
  EXPECT_EQ(got[2].event, EventKind::NoteOn(62, 80));
  EXPECT_EQ(got[2].channel, 1);
  EXPECT_EQ(got[3].time, DELAY + 48000);
  // Done once the heard position passed the end, not before.
  EXPECT_GE(rig.pace->heard(), DELAY + 48000);
  EXPECT_EQ(t.position(), t.length);
}

TEST(Transport, PositionFollowsTheHeardSoundWithinTheFile) {
  Rig rig;
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0}, {EventKind::NoteOff(60), 1.0, 0}});
  // A clone shares the state but not the thread, so actions can read through it while t owns the
  // run.
  const Transport view = t.clone();
  // start is heard 0 + 4800. At 50 ms (2400 heard) and 100 ms (4800) the position is still 0; at
  // 150 ms it is 2400/48000 = 0.05; at 2000 ms it is clamped to the 1 s length.
  for (uint64_t ms : {50u, 100u, 150u, 600u, 2000u}) {
    rig.pace->at(ms * MS, [&rig, &view] { rig.keep(view.position()); });
  }
  rig.pace->go();
  // Waits past the last action so that all five values are kept.
  rig.pace->wait_for(2001 * MS);
  EXPECT_EQ(rig.kept(), (std::vector<double>{0.0, 0.0, 0.05, 0.5, 1.0}));
}

TEST(Transport, SeeksAreHeldToTheFile) {
  Rig rig;
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0}, {EventKind::NoteOff(60), 5.0, 0}});
  const Transport view = t.clone();
  rig.pace->at(200 * MS, [&] {
    Transport v = view.clone();
    // 10 is held to the 5 s length, −1 and NaN become 0, and the last seek wins.
    v.seek(10.0);
    rig.keep(v.position());  // pending: the place asked
    v.seek(-1.0);
    rig.keep(v.position());
    v.seek(std::numeric_limits<double>::quiet_NaN());
    rig.keep(v.position());
    v.seek(10.0);
  });
  rig.pace->at(300 * MS, [&] { rig.keep(view.position()); });
  rig.pace->go();
  rig.pace->wait_for(301 * MS);
  // By 300 ms the seek to 240000 frames has run; since is 238560, still below from, so max(since,
  // from) gives 5.0.
  EXPECT_EQ(rig.kept(), (std::vector<double>{5.0, 0.0, 0.0, 5.0}));
}

TEST(Transport, SeekSilencesThenSendsThePedalsDownThereThenTheNotes) {
  Rig rig;
  Transport t = rig.start({{EventKind::Sustain(90), 0.1, 3},
                           {EventKind::Sustain(0), 0.15, 3},
                           {EventKind::Sustain(100), 0.2, 2},
                           {EventKind::NoteOn(60, 100), 0.5, 2},
                           {EventKind::NoteOn(62, 100), 1.0, 2}});
  const Transport view = t.clone();
  // Taken inside the action so the expected stamps follow the clock's actual time.
  uint64_t asked_at = 0;
  rig.pace->at(300 * MS, [&] {
    asked_at = rig.pace->now_ns();
    Transport v = view.clone();
    v.seek(0.9);
  });
  rig.pace->go();
  Rig::wait_done(t);
  // f is where the new place starts: the heard frame after the 30 ms quiet, plus the delay.
  const uint64_t f = rig.pace->frames_at(asked_at + 30 * MS) + DELAY;
  const auto got = testing::drain(rig.timed);
  ASSERT_EQ(got.size(), 6u);
  // By 300 ms the first three events (file frames up to 9600) were sent; the note at 0.5 s was not
  // yet due.
  EXPECT_EQ(got[2].time, DELAY + 9600);  // channel 2's sustain before the seek
  // After the seek to 0.9 s, the latest sustain of channel 2 (100) and of channel 3 (0, not the
  // earlier 90) go out at f, lower channel first. The note at 1.0 s follows at f + 0.1 s = f +
  // 4800, and the note at 0.5 s lies before the new place and is skipped.
  const std::vector<std::pair<uint64_t, uint8_t>> after = {{f, 2}, {f, 3}, {f + 4800, 2}};
  const std::vector<EventKind> events = {EventKind::Sustain(100), EventKind::Sustain(0),
                                         EventKind::NoteOn(62, 100)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[3 + i].time, after[i].first);
    EXPECT_EQ(got[3 + i].channel, after[i].second);
    EXPECT_EQ(got[3 + i].event, events[i]);
  }
  const auto cmds = testing::drain(rig.commands);
  // The seek sends exactly one command, the Panic.
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Cmd::Panic>(cmds[0].what));
  // The silence went out 30 ms before the first stamp of the new place could be sent.
  EXPECT_GE(f - DELAY, rig.pace->frames_at(asked_at) + 1440);
}

TEST(Transport, EmptyFileIsDoneWhenItsStartIsHeard) {
  Rig rig;
  Transport t = rig.start({});
  EXPECT_EQ(t.length, 0.0);
  const Transport view = t.clone();
  // With no events, start and end are both at 100 ms, so the transport is not done at 90 ms and is
  // done at 104 ms.
  rig.pace->at(90 * MS, [&] { rig.keep(view.shared->done.load() ? 1 : 0); });
  rig.pace->at(104 * MS, [&] { rig.keep(view.shared->done.load() ? 1 : 0); });
  rig.pace->go();
  rig.pace->wait_for(105 * MS);
  EXPECT_EQ(rig.kept(), (std::vector<double>{0, 1}));
}

TEST(Transport, DoneAtTheEndClearedByASeekBack) {
  Rig rig;
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.05, 0}, {EventKind::NoteOff(60), 0.2, 0}});
  t.shared->engine = false;  // keeps time only (nothing was due yet)
  const Transport view = t.clone();
  // Done at 300 ms (start 4800 + end 9600 = 14400 frames). The seek back at 400 ms clears it, and
  // the new end, about 630 ms, sets it again.
  rig.pace->at(400 * MS, [&] {
    rig.keep(view.shared->done.load() ? 1 : 0);
    view.clone().seek(0.1);
  });
  rig.pace->at(440 * MS, [&] { rig.keep(view.shared->done.load() ? 1 : 0); });
  rig.pace->at(700 * MS, [&] { rig.keep(view.shared->done.load() ? 1 : 0); });
  rig.pace->go();
  rig.pace->wait_for(701 * MS);
  EXPECT_EQ(rig.kept(), (std::vector<double>{1, 0, 1}));
  // No events went out with the engine off; the only command is the seek's Panic.
  EXPECT_TRUE(testing::drain(rig.timed).empty());
  EXPECT_EQ(testing::drain(rig.commands).size(), 1u);
}

TEST(Transport, StopFreezesTheFirstPosition) {
  Rig rig;
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0}, {EventKind::NoteOff(60), 3.0, 0}});
  const Transport view = t.clone();
  rig.pace->at(500 * MS, [&] {
    Transport v = view.clone();
    // A stop at 500 ms freezes 0.4 s, which is (24000 − 4800) / 48000.
    v.stop();
    rig.keep(v.position());
  });
  rig.pace->go();
  Rig::wait_done(t);
  // Moving the clock on, stopping again and seeking after the stop all leave the frozen position
  // unchanged.
  rig.pace->sleep(std::chrono::seconds(1));
  t.stop();
  t.seek(0.0);
  EXPECT_EQ(rig.kept(), (std::vector<double>{0.4}));
  EXPECT_EQ(t.position(), 0.4);
}

TEST(Transport, GonePlayerEndsIt) {
  Rig rig;
  // An empty receiver takes the channel's end, so the transport's first send fails.
  rig.timed = Receiver<TimedEvent>();
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0}, {EventKind::NoteOff(60), 3.0, 0}});
  rig.pace->go();
  Rig::wait_done(t);
  const uint64_t ended = rig.pace->now_ns();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(rig.pace->now_ns(), ended);  // the thread sleeps no more
  EXPECT_FALSE(t.shared->stopped.load());
  // That first send, due at 100 ms, fails, and the transport ends by itself without stopped being
  // set.
  EXPECT_LT(ended, 200 * MS);
}

TEST(Transport, FrameCountWrapsWithoutAJump) {
  Rig rig;
  const uint64_t base = std::numeric_limits<uint64_t>::max() - 2400;  // wraps 50 ms in
  // The heard frame starts 2400 frames below the wrap, so stamps and positions rely on wrapping
  // differences.
  rig.pace->heard_of = [&rig, base](uint64_t ns) { return base + rig.pace->frames_at(ns); };
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0}, {EventKind::NoteOff(60), 0.5, 0}});
  const Transport view = t.clone();
  rig.pace->at(300 * MS, [&] { rig.keep(view.position()); });
  rig.pace->go();
  Rig::wait_done(t);
  const auto got = testing::drain(rig.timed);
  ASSERT_EQ(got.size(), 2u);
  // 0.5 s is 24000 frames even across the wrap, and the position at 300 ms is 9600/48000 = 0.2.
  EXPECT_EQ(got[1].time - got[0].time, 24000u);
  EXPECT_EQ(got[0].time, base + DELAY);
  EXPECT_EQ(rig.kept(), (std::vector<double>{0.2}));
}

TEST(Transport, FollowPlaysFromTheFromFrameWhileNothingIsPending) {
  Rig rig;
  auto on = std::make_shared<std::atomic<bool>>(true);
  Transport t = rig.start({{EventKind::NoteOn(60, 100), 0.0, 0}, {EventKind::NoteOff(60), 3.0, 0}});
  // follow reads the same shared state as t, together with the on flag.
  const midiout::FollowFn follow = follow_transport(on, t);
  const Transport view = t.clone();
  rig.pace->at(50 * MS, [&] { rig.keep(follow().playing ? 1 : 0); });
  // At 300 ms it plays at 0.2; turning on off, or asking for a seek, makes it report not playing.
  rig.pace->at(300 * MS, [&] {
    const auto f = follow();
    rig.keep(f.playing ? f.position : -1);
    on->store(false);
    rig.keep(follow().playing ? 1 : 0);
    on->store(true);
    view.clone().seek(1.0);
    rig.keep(follow().playing ? 1 : 0);
  });
  rig.pace->at(400 * MS, [&] { rig.keep(follow().playing ? 1 : 0); });  // not yet at `from`
  // The seek runs at 300 ms, then 30 ms of quiet, giving start = 15840 + 4800 − 48000. At 400 ms
  // since is 46560, below from = 48000; at 600 ms it is 56160, about 1.17 s.
  rig.pace->at(600 * MS, [&] { rig.keep(follow().position); });
  rig.pace->go();
  rig.pace->wait_for(601 * MS);
  t.stop();
  EXPECT_FALSE(follow().playing);
  const auto kept = rig.kept();
  ASSERT_EQ(kept.size(), 6u);
  EXPECT_EQ(kept[0], 0);
  EXPECT_EQ(kept[1], 0.2);
  EXPECT_EQ(kept[2], 0);
  EXPECT_EQ(kept[3], 0);
  EXPECT_EQ(kept[4], 0);
  EXPECT_GT(kept[5], 1.0);
  EXPECT_LT(kept[5], 1.2);
}

}  // namespace
}  // namespace fretverra::player
