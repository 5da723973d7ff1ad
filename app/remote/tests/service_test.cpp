// The OSC service over loopback UDP: timed notes, pings, limiter reports, routing to a MIDI
// output, requests and the service's start and stop.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/remote/service.h"
#include "testing/stall_watch.h"
#include "testing/udp.h"

namespace fretverra::osc {
namespace {

using namespace std::chrono_literals;
using fretverra_core::midi::EventKind;
using verra::testing::Udp;

// How long an answer the service owes may take before the test gives up on it.
constexpr int ANSWER_MS = 20000;

// Waits (at most 20 s) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto until = Clock::now() + 20s;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A bundle of already encoded elements with the time tag `tag`.
std::vector<uint8_t> bundle(uint64_t tag, const std::vector<std::vector<uint8_t>>& elements) {
  std::vector<uint8_t> b = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<uint8_t>(tag >> (8 * i)));
  for (const auto& e : elements) {
    const auto n = static_cast<uint32_t>(e.size());
    for (int i = 3; i >= 0; --i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

std::vector<uint8_t> msg(std::string_view address, std::vector<Arg> args = {}) {
  return encode(address, args);
}

std::vector<Message> decoded(const std::vector<uint8_t>& bytes) {
  std::vector<Message> out;
  element(bytes, std::nullopt, out, 0);
  return out;
}

// A MIDI output that keeps what it is sent, with the instant.
struct FakeSink : midiout::Sink {
  struct Sent {
    midiout::Message m;
    Clock::time_point at;
  };
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
  std::shared_ptr<bool> dropped = std::make_shared<bool>(false);
  void send(midiout::Message m) override {
    std::lock_guard l(*lock);
    sent->push_back({m, Clock::now()});
  }
  ~FakeSink() override {
    std::lock_guard l(*lock);
    *dropped = true;
  }
};

// A service over channels the test reads, with a clock that no output moves.
struct Rig {
  player::Receiver<player::TimedEvent> events;
  player::Receiver<player::Cmd> commands;
  std::shared_ptr<player::Stats> stats = std::make_shared<player::Stats>();
  std::unique_ptr<OscIn> in;
  Udp us;

  explicit Rig(Helpers helpers = {}) {
    auto [es, er] = player::make_channel<player::TimedEvent>();
    auto [cs, cr] = player::make_channel<player::Cmd>();
    events = std::move(er);
    commands = std::move(cr);
    Feeds f{es, cs, std::make_shared<player::OutputClock>(48000.0, false), 2880, stats};
    auto r = listen(std::move(f), 0, "LowVerra", std::move(helpers));
    EXPECT_TRUE(r) << r.error();
    if (r) in = std::move(*r);
  }
  void send(const std::vector<uint8_t>& bytes) { ASSERT_TRUE(us.send_to(in->port, bytes)); }
  // Waits for `n` timed events (at most 20 s).
  std::vector<player::TimedEvent> take(std::size_t n) {
    std::vector<player::TimedEvent> got;
    eventually([&] {
      while (auto e = events.try_receive()) got.push_back(*e);
      return got.size() >= n;
    });
    return got;
  }
  // Sends a ping and waits for its pong, so that everything sent before has been handled.
  void settle() {
    send(msg("/kv/ping"));
    ASSERT_FALSE(us.receive(ANSWER_MS).empty());
  }
};

uint64_t ntp_in(double seconds) {
  return ntp_now() + static_cast<uint64_t>(std::llround(seconds * 4294967296.0));
}

TEST(OscService, BundlesDelayTheirNotesByTheirTimeTag) {
  verra::testing::StallWatch watch;
  Rig rig;
  ASSERT_TRUE(rig.in);
  // One datagram, so one "now": an untimed note, then notes timed 2 s ahead, in the past and
  // more than an hour ahead.
  rig.send(
      bundle(1, {msg("/kv/note_on", {Arg::Int(60), Arg::Int(100)}),
                 bundle(ntp_in(2.0), {msg("/kv/note_on", {Arg::Int(61), Arg::Int(100)})}),
                 bundle(ntp_in(-5.0), {msg("/kv/note_on", {Arg::Int(62), Arg::Int(100)})}),
                 bundle(ntp_in(3700.0), {msg("/kv/note_on", {Arg::Int(63), Arg::Int(100)})})}));
  const auto got = rig.take(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].event, EventKind::NoteOn(60, 100));
  const uint64_t now = got[0].time;
  const int64_t ahead = static_cast<int64_t>(got[1].time - now);
  EXPECT_LE(ahead, 96000);
  if (watch.calm(50ms, "how long the datagram took to arrive")) {
    EXPECT_GT(ahead, 96000 - 4800);  // less the time the datagram took to arrive
  }
  EXPECT_EQ(got[2].time, now);
  EXPECT_EQ(got[3].time, now);
  EXPECT_GE(rig.in->acted_on.load(), 4u);
}

TEST(OscService, VelocitiesGoThroughTheMapButZeroNever) {
  Helpers h;
  h.velocity = [](uint8_t v) { return static_cast<uint8_t>(v / 2); };
  Rig rig(h);
  ASSERT_TRUE(rig.in);
  rig.send(msg("/kv/note_on", {Arg::Int(60), Arg::Int(100)}));
  rig.send(msg("/kv/note_on", {Arg::Int(60), Arg::Int(0)}));
  rig.send(msg("/kv/note_art",
               {Arg::Int(62), Arg::Int(80), Arg::Str("slide"), Arg::Int(64), Arg::Float(0.25f)}));
  const auto got = rig.take(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].event, EventKind::NoteOn(60, 50));
  EXPECT_EQ(got[1].event, EventKind::NoteOff(60));
  EXPECT_EQ(got[3].event, EventKind::NoteOn(62, 40));
}

TEST(OscService, TimeArithmetic) {
  const uint64_t now = uint64_t{3900000000} << 32;
  EXPECT_DOUBLE_EQ(tag_delay(now + (uint64_t{2} << 32), now), 2.0);
  EXPECT_EQ(tag_delay(now - 1, now), 0.0);
  EXPECT_EQ(tag_delay(now + (uint64_t{3601} << 32), now), 0.0);
  EXPECT_DOUBLE_EQ(tag_delay(now + (uint64_t{1} << 31), now), 0.5);
  EXPECT_EQ(frames_later(100, 2.0, 48000.0), 96100u);
  EXPECT_EQ(frames_later(100, 1.0 / 96000.0 * 0.99, 48000.0), 100u);  // the fraction dropped
  EXPECT_EQ(frames_later(UINT64_MAX - 5, 1.0, 48000.0), UINT64_MAX);
  EXPECT_EQ(frames_later(0, 1e300, 48000.0), UINT64_MAX);
  // The system clock as NTP: seconds since 1900.
  EXPECT_GT(ntp_now() >> 32, uint64_t{2208988800} + 1700000000);
}

TEST(OscService, PingIsAnsweredWithTheIdentityAndItsOwnArguments) {
  Rig rig;
  ASSERT_TRUE(rig.in);
  rig.send(msg("/kv/ping"));
  auto pong = decoded(rig.us.receive(ANSWER_MS));
  ASSERT_EQ(pong.size(), 1u);
  EXPECT_EQ(pong[0].address, "/kv/pong");
  EXPECT_EQ(pong[0].args, (std::vector<Arg>{Arg::Int(19), Arg::Str("LowVerra")}));

  // ",isT": Int 7, Str abc and a true that the answer leaves out.
  std::vector<uint8_t> ping = {'/', 'k', 'v', '/', 'p', 'i', 'n', 'g', 0, 0, 0,   0,   ',', 'i',
                               's', 'T', 0,   0,   0,   0,   0,   0,   0, 7, 'a', 'b', 'c', 0};
  rig.send(ping);
  pong = decoded(rig.us.receive(ANSWER_MS));
  ASSERT_EQ(pong.size(), 1u);
  EXPECT_EQ(pong[0].args,
            (std::vector<Arg>{Arg::Int(19), Arg::Str("LowVerra"), Arg::Int(7), Arg::Str("abc")}));

  // Someone else's "/kv/stop" is not ours to obey.
  rig.send(msg("/kv/stop"));
  rig.send(msg("/kv/ping"));
  EXPECT_FALSE(rig.us.receive(ANSWER_MS).empty());
}

TEST(OscService, LimiterReportsFlowWhileItWorksAndOneAfter) {
  Rig rig;
  ASSERT_TRUE(rig.in);
  rig.send(msg("/kv/limiting", {Arg::Int(1)}));
  rig.settle();
  // Silence: nothing.
  EXPECT_TRUE(rig.us.receive(350).empty());
  // The limiter works: a report every 100 ms or so.
  std::vector<float> levels;
  verra::testing::StallWatch watch;
  const auto began = Clock::now();
  const auto give_up = began + 20s;
  while (levels.size() < 2 && Clock::now() < give_up) {
    rig.stats->limiter_osc.raise(2.34f);
    auto r = decoded(rig.us.receive(20));
    if (!r.empty()) {
      ASSERT_EQ(r[0].address, "/kv/limiting_db");
      ASSERT_EQ(r[0].args.size(), 2u);
      EXPECT_EQ(r[0].args[1], Arg::Str("LowVerra"));
      levels.push_back(r[0].args[0].f);
    }
  }
  const auto two_reports = Clock::now() - began;
  ASSERT_GE(levels.size(), 2u);
  for (float l : levels) EXPECT_FLOAT_EQ(l, 2.3f);
  if (watch.calm(50ms, "the reports' pace")) {
    EXPECT_LT(two_reports, 450ms);
  }
  // Then one report under 0.1 dB, and no more.
  std::vector<float> after;
  const auto last_by = Clock::now() + 20s;
  while ((after.empty() || after.back() != 0.0f) && Clock::now() < last_by) {
    const auto r = rig.us.receive(100);
    if (!r.empty()) after.push_back(decoded(r).at(0).args.at(0).f);
  }
  EXPECT_TRUE(rig.us.receive(400).empty());
  ASSERT_LE(after.size(), 2u);  // a report of the last working interval may come first
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.back(), 0.0f);
  // Off: the target is forgotten.
  rig.send(msg("/kv/limiting", {Arg::Int(0)}));
  rig.settle();
  rig.stats->limiter_osc.raise(5.0f);
  EXPECT_TRUE(rig.us.receive(300).empty());
}

TEST(OscService, RoutedNotesGoToTheOutputAtTheirTime) {
  Rig rig;
  ASSERT_TRUE(rig.in);
  FakeSink sink;
  auto sent = sink.sent;
  auto lock = sink.lock;
  auto dropped = sink.dropped;
  rig.in->route(std::make_unique<FakeSink>(sink));
  const auto t0 = Clock::now();
  rig.send(msg("/kv/note_on", {Arg::Int(60), Arg::Int(100), Arg::Int(3)}));
  rig.send(bundle(ntp_in(0.3), {msg("/kv/note_off", {Arg::Int(60), Arg::Int(3)})}));
  rig.send(msg("/kv/level", {Arg::Float(-6.0f), Arg::Int(2)}));
  rig.send(msg("/kv/cc", {Arg::Int(64), Arg::Int(127), Arg::Int(2)}));
  rig.send(msg("/kv/all_notes_off"));
  rig.settle();
  // Only the level reached the engine.
  const auto got = rig.take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, EventKind::Level(-6.0f));
  EXPECT_EQ(got[0].channel, 1);
  EXPECT_FALSE(rig.commands.try_receive().has_value());
  // The timed note-off goes out 0.3 s after it was sent.
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(*lock);
    return sent->size() >= 19;
  }));
  {
    std::lock_guard l(*lock);
    ASSERT_EQ(sent->size(), 19u);
    EXPECT_EQ((*sent)[0].m, (midiout::Message{0x92, 60, 100}));
    EXPECT_EQ((*sent)[1].m, (midiout::Message{0xB1, 64, 127}));
    for (uint8_t ch = 0; ch < 16; ++ch) {
      EXPECT_EQ((*sent)[2 + ch].m, (midiout::Message{static_cast<uint8_t>(0xB0 + ch), 123, 0}));
    }
    EXPECT_EQ((*sent)[18].m, (midiout::Message{0x82, 60, 0}));
    EXPECT_GE((*sent)[18].at - t0, 250ms);  // due 0.3 s after it was sent
  }
  // Ending the routing silences the port before it closes, and gives back the pedals held.
  rig.in->route(nullptr);
  {
    std::lock_guard l(*lock);
    EXPECT_TRUE(*dropped);
    ASSERT_EQ(sent->size(), 19u + 32u);
    for (uint8_t ch = 0; ch < 16; ++ch) {
      EXPECT_EQ((*sent)[19 + 2 * ch].m, (midiout::Message{static_cast<uint8_t>(0xB0 + ch), 64, 0}));
      EXPECT_EQ((*sent)[20 + 2 * ch].m,
                (midiout::Message{static_cast<uint8_t>(0xB0 + ch), 123, 0}));
    }
  }
  const auto back = rig.take(1);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].event, EventKind::Sustain(127));
  EXPECT_EQ(back[0].channel, 1);
  // Not routed: all notes off is the player's panic.
  rig.send(msg("/kv/all_notes_off"));
  rig.settle();
  auto cmd = rig.commands.try_receive();
  ASSERT_TRUE(cmd.has_value());
  EXPECT_TRUE(std::holds_alternative<player::Cmd::Panic>(cmd->what));
}

TEST(OscService, RestoringPedalsSendsOnlyThoseHeldDown) {
  Rig rig;
  ASSERT_TRUE(rig.in);
  rig.send(msg("/kv/cc", {Arg::Int(64), Arg::Int(100), Arg::Int(4)}));  // sustain, channel 3
  rig.send(msg("/kv/cc", {Arg::Int(67), Arg::Int(40), Arg::Int(1)}));   // soft, channel 0
  rig.settle();
  (void)rig.take(2);  // the pedals played on the engine
  rig.in->restore_pedals();
  const auto got = rig.take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].event, EventKind::Sustain(100));
  EXPECT_EQ(got[0].channel, 3);
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(rig.events.try_receive().has_value());
}

// Messages due at once go out in arrival order, so B goes before A when the thread wakes for
// it within the 100 ms between them.
TEST(RouteThread, SendsByDueTimeAndOverdueOnesInArrivalOrder) {
  verra::testing::StallWatch watch;
  auto queue = std::make_shared<RouteQueue>();
  FakeSink sink;
  auto sent = sink.sent;
  auto lock = sink.lock;
  const auto t0 = Clock::now();
  // Overdue ones, in arrival order, then A due in 150 ms and B in 50 ms.
  queue->send({t0 - 10ms, {0x90, 1, 1}});
  queue->send({t0 - 20ms, {0x90, 2, 1}});
  queue->send({t0 + 150ms, {0x90, 3, 1}});
  queue->send({t0 + 50ms, {0x90, 4, 1}});
  std::thread t(route_thread, queue, std::make_unique<FakeSink>(sink));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard l(*lock);
    return sent->size() >= 4;
  }));
  queue->close();
  t.join();
  std::lock_guard l(*lock);
  ASSERT_EQ(sent->size(), 4u + 32u);
  EXPECT_EQ((*sent)[0].m[1], 1);
  EXPECT_EQ((*sent)[1].m[1], 2);
  if (watch.calm(50ms, "the order of A and B")) {
    EXPECT_EQ((*sent)[2].m[1], 4);
    EXPECT_EQ((*sent)[3].m[1], 3);
  }
  EXPECT_GE((*sent)[2].at - t0, 50ms);
  EXPECT_GE((*sent)[3].at - t0, 150ms);
}

TEST(OscService, APortInUseIsNamed) {
  Udp taken;
  ASSERT_GT(taken.port, 0);
  auto [es, er] = player::make_channel<player::TimedEvent>();
  auto [cs, cr] = player::make_channel<player::Cmd>();
  Feeds f{es, cs, std::make_shared<player::OutputClock>(48000.0, false), 0,
          std::make_shared<player::Stats>()};
  auto r = listen(f, taken.port, "LowVerra");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "port " + std::to_string(taken.port) + " is in use by another program");
}

TEST(OscService, TheDropEndsBothThreadsWithoutTraffic) {
  // Many starts and stops with nothing sent; each drop must return.
  for (int i = 0; i < 20; ++i) {
    Rig rig;
    ASSERT_TRUE(rig.in);
  }
}

TEST(OscService, RequestsGoToTheirQueues) {
  Rig rig;
  ASSERT_TRUE(rig.in);
  rig.send(msg("/kv/make_video", {Arg::Str("/tmp/song.mid")}));
  rig.send(msg("/kv/cancel_video"));
  rig.send(msg("/kv/channels", {Arg::Int(1), Arg::Float(2.5f)}));
  rig.send(msg("/kv/space", {Arg::Str("Hall")}));
  rig.send(msg("/kv/preset", {Arg::Str("Warm"), Arg::Int(2), Arg::Int(1)}));
  rig.send(msg("/kv/presets"));
  rig.send(msg("/kv/nothing"));
  rig.send({1, 2, 3});
  rig.settle();
  auto v = rig.in->videos.take();
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->cancel);
  EXPECT_EQ(v->args, (std::vector<Arg>{Arg::Str("/tmp/song.mid")}));
  EXPECT_EQ(v->asker.port(), rig.us.port);
  v = rig.in->videos.take();
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->cancel);
  auto c = rig.in->channels.take();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->channels, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(rig.in->spaces.take()->name, "Hall");
  auto p = rig.in->presets.take();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->name, "Warm");
  EXPECT_EQ(p->number, 2);
  EXPECT_TRUE(p->force);
  p = rig.in->presets.take();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->name);
  EXPECT_EQ(rig.in->ignored.load(), 2u);
  EXPECT_EQ(rig.in->acted_on.load(), 7u);  // the pings included

  // A refused render is answered at once; an accepted one waits for the application.
  rig.send(msg("/kv/render_band", {Arg::Str("/tmp/song.kvevents"), Arg::Int(3), Arg::Int(48000),
                                   Arg::Int(1), Arg::Int(0)}));
  auto refused = decoded(rig.us.receive(ANSWER_MS));
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].address, "/kv/rendered");
  EXPECT_EQ(refused[0].args,
            (std::vector<Arg>{Arg::Int(3), Arg::Str("error"), Arg::Str(""),
                              Arg::Str("after the rate, a channel, a band level and a file for "
                                       "each part")}));
  EXPECT_FALSE(rig.in->renders.take());

  // Past 256 waiting requests a queue drops them.
  for (int i = 0; i < 300; ++i) {
    rig.send(msg("/kv/space", {Arg::Str("Room")}));
    if (i % 50 == 49) rig.settle();  // the system's receive buffer holds only so many
  }
  rig.settle();
  EXPECT_EQ(rig.in->spaces.size(), 256u);
}

TEST(OscService, EveryPictureRequestIsAnsweredByOneWorker) {
  std::mutex lock;
  std::vector<std::thread::id> threads;
  Helpers h;
  h.picture_colour = [&](const std::filesystem::path& p) -> verra::Result<std::array<uint8_t, 3>> {
    {
      std::lock_guard l(lock);
      threads.push_back(std::this_thread::get_id());
    }
    if (p.extension() == ".gif") return verra::err("gif pictures cannot be used");
    return std::array<uint8_t, 3>{0x1A, 0x2B, 0x3C};
  };
  Rig rig(h);
  ASSERT_TRUE(rig.in);
  rig.send(msg("/kv/picture_color", {Arg::Str("/tmp/a.gif")}));
  auto r = decoded(rig.us.receive(ANSWER_MS));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args,
            (std::vector<Arg>{Arg::Str("failed"), Arg::Str("gif pictures cannot be used")}));
  rig.send(msg("/kv/picture_color", {Arg::Str("/tmp/a.png")}));
  r = decoded(rig.us.receive(ANSWER_MS));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].args, (std::vector<Arg>{Arg::Str("color"), Arg::Str("#1A2B3C")}));

  for (int i = 0; i < 100; ++i) rig.send(msg("/kv/picture_color", {Arg::Str("/tmp/b.png")}));
  int answers = 0;
  while (answers < 100 && !rig.us.receive(ANSWER_MS).empty()) ++answers;
  EXPECT_EQ(answers, 100);
  EXPECT_TRUE(rig.us.receive(1000).empty());  // and no more
  std::lock_guard l(lock);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
}

}  // namespace
}  // namespace fretverra::osc
