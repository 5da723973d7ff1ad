#include "app/player/midi_follow.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/player/tests/sim_pace.h"

namespace fretverra::midiout {
namespace {

using player::testing::FakePort;
using player::testing::MS;
using player::testing::SimPace;
using Bytes = std::vector<std::vector<uint8_t>>;

// A sink that keeps what it gets with the step it came in.
class Kept final : public Sink {
 public:
  explicit Kept(std::vector<std::pair<int, Message>>* log, const int* step)
      : log_(log), step_(step) {}
  void send(Message m) override { log_->emplace_back(*step_, m); }

 private:
  std::vector<std::pair<int, Message>>* log_;
  const int* step_;
};

struct Rig {
  std::vector<std::pair<int, Message>> sent;
  int step = 0;  // milliseconds of follower time
  Follower f;
  explicit Rig(std::vector<TimedMessage> song)
      : f(Song{std::move(song)}, std::make_unique<Kept>(&sent, &step)) {}
  // Steps once a millisecond from the present step through `to`, the song at `position(ms)`.
  template <typename P>
  void run(int to, P position, bool playing = true) {
    for (; step <= to; ++step) f.step(playing, position(step), step * 1e-3);
  }
};

const Message ON_A{0x91, 60, 100};
const Message OFF_A{0x81, 60, 0};
const Message SUS_DOWN{0xB1, 64, 127};

TEST(Follower, LocksOnAfterSixtyMillisecondsOfSteadySong) {
  Rig f({{0.03, {0x90, 50, 90}}, {0.1, ON_A}, {0.2, OFF_A}});
  f.run(59, [](int ms) { return ms * 1e-3; });
  EXPECT_FALSE(f.f.following);
  f.run(60, [](int ms) { return ms * 1e-3; });
  EXPECT_TRUE(f.f.following);
  f.run(300, [](int ms) { return ms * 1e-3; });
  // The note at 30 ms was passed before the lock and is never started.
  const std::vector<std::pair<int, Message>> want = {{100, ON_A}, {200, OFF_A}};
  EXPECT_EQ(f.sent, want);
}

TEST(Follower, StandingPositionNeverStarts) {
  Rig f({{0.5, ON_A}, {1.5, OFF_A}});
  f.run(2000, [](int) { return 1.0; });
  EXPECT_FALSE(f.f.following);
  EXPECT_TRUE(f.sent.empty());
}

TEST(Follower, JumpSilencesThenRelocksWithPedalsChased) {
  Rig f(
      {{0.0, SUS_DOWN}, {0.1, ON_A}, {0.5, {0xB1, 64, 100}}, {0.5, {0xB2, 67, 20}}, {3.0, OFF_A}});
  const auto before = [](int ms) { return ms * 1e-3; };
  f.run(200, before);
  // The sustain pedal at 0 s was chased at the lock, the note played at 100 ms.
  std::vector<std::pair<int, Message>> want = {{60, SUS_DOWN}, {100, ON_A}};
  EXPECT_EQ(f.sent, want);
  // The song moves on by 0.8 s at once.
  const auto after = [](int ms) { return 0.8 + ms * 1e-3; };
  f.run(201, after);
  want.push_back({201, {0x81, 60, 0}});
  want.push_back({201, {0xB1, 64, 0}});
  EXPECT_EQ(f.sent, want);
  EXPECT_FALSE(f.f.following);
  f.run(400, after);
  // Locked on 60 ms after the jump, with the pedals as they stand there.
  want.push_back({261, {0xB1, 64, 100}});
  want.push_back({261, {0xB2, 67, 20}});
  EXPECT_EQ(f.sent, want);
  EXPECT_TRUE(f.f.following);
  EXPECT_EQ(f.f.controllers.size(), 2u);
}

TEST(Follower, SmallGapsArePulledHalfAPercentPerStep) {
  Rig f({});
  f.run(100, [](int ms) { return ms * 1e-3; });
  ASSERT_TRUE(f.f.following);
  // The song runs 50 ms ahead from here on: within the jump limit, so it is followed gently.
  double h = f.f.position;
  for (int i = 0; i < 200; ++i) {
    const double t = (101 + i) * 1e-3;
    const double p = t + 0.05;
    const double predicted = t - f.f.time + f.f.position;
    f.f.step(true, p, t);
    h = predicted + (p - predicted) * 0.005;
    EXPECT_EQ(f.f.position, h);
  }
  EXPECT_NEAR(0.05 - (f.f.position - 0.3), 0.05 * std::pow(0.995, 200), 1e-9);
}

TEST(Follower, NotesAreCountedOneByOne) {
  Rig f({});
  f.f.send({0x81, 60, 0});  // not sounding: sent all the same
  f.f.send({0x91, 60, 100});
  f.f.send({0x91, 60, 90});
  f.f.send({0x81, 60, 0});
  EXPECT_EQ(f.f.sounding.size(), 1u);
  f.f.send({0xB1, 64, 127});
  f.f.send({0xB1, 64, 0});
  EXPECT_EQ(f.f.controllers.size(), 1u);
  EXPECT_EQ(f.sent.size(), 6u);
  f.f.silence();
  EXPECT_EQ(f.sent[6].second, (Message{0x81, 60, 0}));
  EXPECT_EQ(f.sent[7].second, (Message{0xB1, 64, 0}));
  EXPECT_TRUE(f.f.sounding.empty());
  EXPECT_TRUE(f.f.controllers.empty());
}

TEST(Shaped, ShapesNoteOnsOnlyWhileAllIsSet) {
  auto log = std::make_shared<FakePort::Log>();
  auto map = std::make_shared<player::VelocityMap>();
  {
    Shaped s(std::make_unique<FakePort>(log), map);
    s.send({0x93, 60, 100});
    EXPECT_EQ(map->last_touch.load(), 0u);
    map->all = true;
    s.send({0x93, 60, 100});  // identity: unchanged but counted
    EXPECT_EQ(map->last_touch.load(), 100u | (100u << 8) | 0x10000u);
    for (int v = 1; v < 128; ++v) map->table[v] = 7;
    s.send({0x93, 61, 100});
    s.send({0x93, 61, 0});
    s.send({0x83, 61, 100});
    s.send({0xB3, 64, 100});
    EXPECT_EQ(map->last_touch.load() >> 16, 2u);
  }
  const Bytes want = {{0x93, 60, 100},
                      {0x93, 60, 100},
                      {0x93, 61, 7},
                      {0x93, 61, 0},
                      {0x83, 61, 100},
                      {0xB3, 64, 100},
                      {}};
  EXPECT_EQ(log->all(), want);
}

TEST(Sender, SilencesBeforeItsPortCloses) {
  auto pace = std::make_shared<SimPace>();
  auto log = std::make_shared<FakePort::Log>();
  const Song song{{{0.0, SUS_DOWN}, {0.1, ON_A}, {5.0, OFF_A}}};
  {
    Sender s = Sender::start(
        song, std::make_unique<FakePort>(log, pace.get()),
        [p = pace.get()] {
          return Follow{true, static_cast<double>(p->now_ns()) * 1e-9};
        },
        pace);
    pace->wait_for(150 * MS);
  }
  const auto got = log->all();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], (std::vector<uint8_t>{0xB1, 64, 127}));
  EXPECT_EQ(got[1], (std::vector<uint8_t>{0x91, 60, 100}));
  EXPECT_EQ(got[2], (std::vector<uint8_t>{0x81, 60, 0}));
  EXPECT_EQ(got[3], (std::vector<uint8_t>{0xB1, 64, 0}));
  EXPECT_TRUE(got[4].empty());  // closed last
  // The note went out at its time, within the thread's millisecond.
  std::lock_guard<std::mutex> g(log->lock);
  EXPECT_GE(log->at[1], 100 * MS);
  EXPECT_LE(log->at[1], 102 * MS);
}

}  // namespace
}  // namespace fretverra::midiout
