/*
 * Tests KeyTake, which keeps what is played only while recording, and keytake::play, which sends a
 * Take to the sound channel or a thru port on a simulated pace. Rig holds the pace so each test
 * can schedule its actions with at() before go() lets the clock run, and wait_finished then polls
 * the Playing handle's finished flag. Times are frames on the heard clock, each event one DELAY
 * after it falls due.
 */
#include "app/player/key_take.h"

#include <gtest/gtest.h>

#include "app/player/tests/sim_pace.h"

namespace fretverra::keytake {
namespace {

using player::TimedEvent;
using player::testing::FakePort;
using player::testing::MS;
using player::testing::SimPace;

// The playback's delay in frames: 0.1 s at the 48000 Hz the tests assume.
constexpr uint64_t DELAY = 4800;

// The note-on before start() and the Level event are both dropped; take() hands the list over and
// ends recording, so a second take() returns nothing.
TEST(KeyTake, KeepsWhatIsPlayedWhileRecordingButNoLevels) {
  KeyTake take;
  take.played(5, EventKind::NoteOn(60, 100));
  EXPECT_FALSE(take.recording());
  take.start();
  EXPECT_TRUE(take.recording());
  take.played(7, EventKind::Level(-6.0f));
  take.played(8, EventKind::NoteOn(61, 90));
  take.played(9, EventKind::NoteBend(61, 50));
  const auto list = take.take();
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<Played>{{8, EventKind::NoteOn(61, 90)},
                                        {9, EventKind::NoteBend(61, 50)}}));
  EXPECT_FALSE(take.recording());
  EXPECT_FALSE(take.take());
}

struct Rig {
  std::shared_ptr<SimPace> pace = std::make_shared<SimPace>();
  std::shared_ptr<player::ThruPort> thru = std::make_shared<player::ThruPort>();
  std::shared_ptr<std::atomic<uint8_t>> channel = std::make_shared<std::atomic<uint8_t>>(3);
  std::shared_ptr<std::atomic<bool>> loop = std::make_shared<std::atomic<bool>>(false);
  player::Receiver<TimedEvent> heard;
  player::Sender<TimedEvent> send;

  Rig() {
    pace->hold();  // each test lets the clock go once its actions are scheduled
    auto [s, r] = player::make_channel<TimedEvent>();
    send = s;
    heard = std::move(r);
  }
  Playing play(Take take) {
    return keytake::play(
        {send, thru, pace, std::make_shared<const Take>(std::move(take)), channel, loop, DELAY});
  }
  // Waits (in real time, at most 30 s) for the playback to finish.
  static void wait_finished(const Playing& p) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!p.finished->load()) {
      if (std::chrono::steady_clock::now() > until) {
        // ADD_FAILURE does not abort, so the test goes on to check whatever was sent.
        ADD_FAILURE() << "the playback did not finish within 30 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
};

TEST(TakePlayer, StopTurnsOffHeldKeysAndPedalsAtNowPlusDelay) {
  Rig rig;
  Playing p = rig.play({{{0.0, EventKind::Sustain(127)},
                         {0.01, EventKind::NoteOn(64, 90)},
                         {0.02, EventKind::NoteOn(60, 80)},
                         {0.03, EventKind::NoteOn(62, 80)},
                         {0.04, EventKind::NoteOff(62)},
                         {4.0, EventKind::NoteOff(60)}},
                        5.0});
  uint64_t stopped_at = 0;
  rig.pace->at(100 * MS, [&] { p.stop->store(true); });
  rig.pace->go();
  Rig::wait_finished(p);
  stopped_at = rig.pace->heard();
  const auto got = player::testing::drain(rig.heard);
  // Five events fall before the stop at 100 ms, and three closing events follow.
  ASSERT_EQ(got.size(), 8u);
  // Key 60 is released before 64 though 64 went down first, and the sustain pedal is lifted last.
  const std::vector<EventKind> ending = {EventKind::NoteOff(60), EventKind::NoteOff(64),
                                         EventKind::Sustain(0)};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(got[5 + i].event, ending[i]);
    EXPECT_EQ(got[5 + i].time, stopped_at + DELAY);
    EXPECT_EQ(got[5 + i].channel, 3);
  }
}

TEST(TakePlayer, EveryPassStartsOneLengthAfterTheLastUnderAJitteryClock) {
  Rig rig;
  rig.pace->set_jitter(3 * MS, 7);
  rig.pace->go();
  // 13 ms pass before the playback starts, so the clock is not at zero.
  rig.pace->sleep(std::chrono::milliseconds(13));
  rig.pace->hold();
  *rig.loop = true;
  const Take take{{{0.0, EventKind::NoteOn(60, 90)},
                   {0.0123, EventKind::NoteOff(60)},
                   {0.031, EventKind::Sustain(5)}},
                  0.05001};
  Playing p = rig.play(take);
  // The first pass is timed from the frame heard at start plus one delay.
  const uint64_t c0 = rig.pace->heard() + DELAY;
  rig.pace->at(400 * MS, [&] { *rig.loop = false; });
  rig.pace->go();
  Rig::wait_finished(p);
  const auto got = player::testing::drain(rig.heard);
  const uint64_t L = 2400;  // 0.05001 s, to the nearest frame
  // With 2400-frame (50 ms) passes and the loop cleared at 400 ms, at least seven whole passes go
  // out.
  ASSERT_GE(got.size(), 3u * 7);
  // The last event, the closing pedal lift, is left out. The others keep the grid despite the
  // jitter: the note-off at 0.0123 s in pass 2 falls at c0 + 4800 + 590.
  for (std::size_t i = 0; i + 1 < got.size(); ++i) {
    const std::size_t pass = i / 3;
    const auto& [s, event] = take.entries[i % 3];
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].event, event);
    EXPECT_EQ(got[i].time, c0 + pass * L + player::nearest_frames(s, 48000.0));
  }
  // The loop ended at a pass's end, the sustain pedal still down: lifted last.
  EXPECT_EQ(got.size() % 3, 1u);
  EXPECT_EQ(got.back().event, EventKind::Sustain(0));
}

TEST(TakePlayer, ToAThruPortOnlyNotesAndPedalsGoAtOnce) {
  Rig rig;
  auto log = std::make_shared<FakePort::Log>();
  rig.thru->port = std::make_unique<FakePort>(log, rig.pace.get());
  Playing p = rig.play({{{0.0, EventKind::NoteOn(60, 90)},
                         {0.01, EventKind::NoteBend(60, 100)},
                         {0.02, EventKind::Soft(30)},
                         {0.03, EventKind::Sostenuto(40)},
                         {0.04, EventKind::NoteOff(60)},
                         {0.05, EventKind::Strum(1, 2, false)}},
                        0.1});
  rig.pace->go();
  Rig::wait_finished(p);
  rig.thru->port.reset();
  EXPECT_TRUE(player::testing::drain(rig.heard).empty());
  // The bend and the strum are not sent. Soft and sostenuto go as controllers 67 and 66 and are
  // lifted at the end, sostenuto first. The empty entry is the port closing at the reset.
  const std::vector<std::vector<uint8_t>> want = {{0x93, 60, 90},
                                                  {0xB3, 67, 30},
                                                  {0xB3, 66, 40},
                                                  {0x83, 60, 0},
                                                  {0xB3, 66, 0},
                                                  {0xB3, 67, 0},
                                                  {}};
  EXPECT_EQ(log->all(), want);
  // Each went out as soon as it was due: one delay before it would have sounded.
  std::lock_guard<std::mutex> g(log->lock);
  EXPECT_EQ(log->at[3] - log->at[0], 40 * MS);
}

TEST(TakePlayer, AChannelChangeMovesLaterEventsAndTheFinalNoteOffs) {
  Rig rig;
  Playing p = rig.play({{{0.0, EventKind::NoteOn(60, 90)}, {0.1, EventKind::NoteOn(62, 90)}}, 0.2});
  rig.pace->at(50 * MS, [&] { *rig.channel = 9; });
  rig.pace->go();
  Rig::wait_finished(p);
  const auto got = player::testing::drain(rig.heard);
  ASSERT_EQ(got.size(), 4u);
  // The channel is read as each event goes out, so the note-on at 0.1 s and both closing note-offs
  // use 9, even for the key that went down on 3.
  EXPECT_EQ(got[0].channel, 3);
  EXPECT_EQ(got[1].channel, 9);
  EXPECT_EQ(got[2].event, EventKind::NoteOff(60));
  EXPECT_EQ(got[2].channel, 9);
  EXPECT_EQ(got[3].event, EventKind::NoteOff(62));
  EXPECT_EQ(got[3].channel, 9);
}

TEST(TakePlayer, DroppingThePlaybackStopsAndJoinsIt) {
  Rig rig;
  *rig.loop = true;
  std::shared_ptr<std::atomic<bool>> finished;
  {
    Playing p = rig.play({{{0.0, EventKind::NoteOn(60, 90)}}, 0.05});
    finished = p.finished;
    rig.pace->go();
    rig.pace->wait_for(200 * MS);
  }
  // Dropping the Playing while it still looped set its finished flag, and the last event sent is
  // the note-off for the held key.
  EXPECT_TRUE(finished->load());
  const auto got = player::testing::drain(rig.heard);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().event, EventKind::NoteOff(60));
}

}  // namespace
}  // namespace fretverra::keytake
