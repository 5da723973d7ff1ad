// The MIDI ports for real: through the ALSA sequencer where this machine has one, and through
// a JACK server (scripts/test_services.sh starts one on its dummy driver), with
// `jack_midi_dump` as an independent monitor. Tests skip, saying why, when neither is there.
#include "app/devices/midi_ports.h"

#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/devices/tests/jack_midi.h"
#include "app/player/key_take.h"
#include "app/player/midi_follow.h"
#include "app/player/midi_input.h"
#include "app/player/transport.h"
#include "testing/stall_watch.h"

namespace fretverra::devices {
namespace {

using namespace std::chrono_literals;
using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
using Bytes = std::vector<uint8_t>;
using testing::Dumped;
using testing::MidiDump;

constexpr double RATE = 48000.0;
// What threads that run without real-time priority in tests (the server's, its clients', the
// senders') may add to a message's time on a calm machine.
constexpr double UNPACED = 0.005;
// JACK hands MIDI out at the start of a period (256 frames under the test services), so the
// spacing of messages on a port may differ from the spacing sent by up to one period, plus
// the 2 ms the senders allow themselves, plus what unpaced threads add.
constexpr double SPACING = 256.0 / RATE + 0.002 + UNPACED;

// Timing is checked only while the machine lets the JACK server, its clients and this test run
// when they should: on a shared build machine under heavy load, threads that run without
// real-time priority (as the tests' do) wait for a processor, the dummy driver's cycles run
// late, and messages queued meanwhile leave together. Two watches tell, for the timed part of
// a test alone: how long the threads that carry the messages (this one, the JACK threads of
// the keys and the port under test, which go by its name, the senders, every JACK server and
// the monitor) waited for a processor, and how far the server's cycles strayed from their pace.
// Either beyond what unpaced threads may add, and the timing is not checked.
constexpr auto HELD_UP = std::chrono::microseconds(static_cast<int>(UNPACED * 1e6));

struct TimingWatch {
  explicit TimingWatch(const MidiDump& dump)
      : threads(pids(dump), {verra::testing::this_thread_name(), "jackd", "jack_midi_dump",
                             "transport", "midi out", "take player"}),
        cycles(RATE) {}
  static std::vector<pid_t> pids(const MidiDump& dump) {
    std::vector<pid_t> pids = verra::testing::pids_named("jackd");
    pids.push_back(0);
    pids.push_back(dump.pid());
    return pids;
  }
  // Stops both watches. Whether the machine was calm; otherwise says why `what` is not checked.
  bool calm(const std::string& what) {
    const bool held_up = !threads.calm(HELD_UP, what);
    return cycles.calm(UNPACED, what) && !held_up;
  }
  verra::testing::StallWatch threads;
  testing::CycleWatch cycles;
};

std::string unique(const char* name) { return std::string(name) + "-" + std::to_string(getpid()); }

#define NEED_JACK()          \
  if (!testing::jack_runs()) \
  GTEST_SKIP() << "no JACK server runs (scripts/test_services.sh starts one)"

// A JACK client with one MIDI output, standing in for a keyboard.
struct Keys {
  std::string client = unique("verra-keys");
  RtMidiOut out{RtMidi::UNIX_JACK, client};
  Keys() { out.openVirtualPort("keys"); }
  std::string port() const { return client + ":keys"; }
  void send(Bytes b) { out.sendMessage(b.data(), b.size()); }
};

// Collects what an input callback gets.
struct Heard {
  std::mutex lock;
  std::vector<Bytes> messages;
  player::MidiCallback callback() {
    return [this](double, std::span<const uint8_t> b) {
      std::lock_guard<std::mutex> g(lock);
      messages.emplace_back(b.begin(), b.end());
    };
  }
  std::vector<Bytes> all() {
    std::lock_guard<std::mutex> g(lock);
    return messages;
  }
};

template <typename F>
void wait_until(F done, std::chrono::milliseconds most = 2000ms) {
  const auto end = std::chrono::steady_clock::now() + most;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
}

std::vector<Bytes> bytes_of(const std::vector<Dumped>& d) {
  std::vector<Bytes> out;
  out.reserve(d.size());
  for (const auto& x : d) out.push_back(x.bytes);
  return out;
}

// The 32 messages of a port's reset after the note-offs: pedals up and all notes off.
std::vector<Bytes> pedals_up() {
  std::vector<Bytes> out;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    out.push_back({static_cast<uint8_t>(0xB0 | ch), 64, 0});
    out.push_back({static_cast<uint8_t>(0xB0 | ch), 123, 0});
  }
  return out;
}

// What the monitor saw once it has `want` and then a port's reset; checked against them.
std::vector<Dumped> seen_with_reset(const MidiDump& dump, std::vector<Bytes> want) {
  for (auto& b : pedals_up()) want.push_back(std::move(b));
  wait_until([&] { return dump.seen().size() >= want.size(); });
  std::vector<Dumped> seen = dump.seen();
  EXPECT_EQ(bytes_of(seen), want);
  return seen;
}

// Unless the machine held up the messages while `watch` watched: each (message, seconds) of
// `at` came that long after message `from`.
void expect_spacing(TimingWatch& watch, const std::vector<Dumped>& seen, std::size_t from,
                    const std::vector<std::pair<std::size_t, double>>& at) {
  if (!watch.calm("the spacing")) return;
  for (const auto& [i, seconds] : at) {
    ASSERT_LT(std::max(i, from), seen.size());
    EXPECT_NEAR(static_cast<double>(seen[i].frame - seen[from].frame) / RATE, seconds, SPACING)
        << "message " << i;
  }
}

TEST(SequencerPorts, MidiThroughCarriesNotesAndSysex) {
  if (access("/dev/snd/seq", R_OK | W_OK) != 0) {
    GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing)";
  }
  Heard heard;
  auto in = open_input("Midi Through", heard.callback(), MidiSystem::Alsa);
  ASSERT_TRUE(in) << in.error();
  auto out = connect_output("Midi Through", MidiSystem::Alsa);
  ASSERT_TRUE(out) << out.error();
  const Bytes sysex = {0xF0, 0x7D, 1, 2, 3, 0xF7};
  EXPECT_TRUE(out->port->send_raw(Bytes{0x90, 60, 100}));
  EXPECT_TRUE(out->port->send_raw(sysex));
  wait_until([&] { return heard.all().size() >= 2; });
  EXPECT_EQ(heard.all(), (std::vector<Bytes>{{0x90, 60, 100}, sysex}));
}

TEST(JackPorts, ConnectSendsWholeMessagesAndResetsWhenDropped) {
  NEED_JACK();
  MidiDump dump(unique("verra-dump"));
  ASSERT_TRUE(dump.ready());
  const auto names = output_ports(MidiSystem::Jack);
  EXPECT_NE(std::find(names.begin(), names.end(), dump.port()), names.end());

  auto missing = connect_output("no such port here", MidiSystem::Jack);
  ASSERT_FALSE(missing);
  EXPECT_EQ(
      missing.error().rfind("no MIDI output port matching 'no such port here' (there are: ", 0),
      0u);
  EXPECT_NE(missing.error().find(dump.port()), std::string::npos);

  Bytes sysex(300, 0x55);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  {
    auto out = connect_output(unique("VERRA-DUMP"), MidiSystem::Jack);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->name, dump.port());
    midiout::Port& port = *out->port;
    ASSERT_TRUE(
        testing::prime([&](const Bytes& b) { port.send_raw(b); }, [&] { return dump.probed(); }));
    EXPECT_TRUE(port.send_raw(Bytes{0x91, 60, 100}));
    EXPECT_TRUE(port.send_raw(Bytes{0x91, 62, 100}));
    EXPECT_TRUE(port.send_raw(Bytes{0x81, 62, 0}));
    EXPECT_TRUE(port.send_raw(sysex));
    EXPECT_FALSE(port.send_raw(Bytes{}));
    EXPECT_FALSE(port.send_raw(Bytes{0x90, 61, 100, 0}));
    EXPECT_TRUE(port.send_raw(Bytes{0xB1, 64, 127}));
    wait_until([&] { return dump.seen().size() >= 5; });
  }
  std::vector<Bytes> want = {{0x91, 60, 100}, {0x91, 62, 100}, {0x81, 62, 0},
                             sysex,           {0xB1, 64, 127}, {0x81, 60, 0}};
  seen_with_reset(dump, want);
}

TEST(JackPorts, InputStampsKeepTheSpacingTheKeysWereSent) {
  NEED_JACK();
  Keys keys;
  MidiDump dump(unique("verra-dump"));
  ASSERT_TRUE(dump.ready());
  ASSERT_EQ(testing::run({"jack_connect", keys.port(), dump.port()}), 0);

  auto [events_in, events_out] = player::make_channel<player::TimedEvent>();
  player::Receiver<player::TimedEvent> events = std::move(events_out);
  auto clock = std::make_shared<player::OutputClock>(RATE, false);
  player::InputParts parts{events_in,
                           std::make_shared<player::VelocityMap>(),
                           std::make_shared<player::ThruPort>(),
                           std::make_shared<keytake::KeyTake>(),
                           player::output_pace(clock),
                           2400};
  std::atomic<bool> probed{false};
  auto in = open_input(
      keys.client,
      [&probed, play = player::connect_midi_thru(parts)](double stamp, std::span<const uint8_t> b) {
        if (b.size() == 2 && b[0] == 0xCF) {
          probed = true;
        } else {
          play(stamp, b);
        }
      },
      MidiSystem::Jack);
  ASSERT_TRUE(in) << in.error();
  EXPECT_EQ(in->name, keys.port());
  ASSERT_TRUE(testing::prime([&](const Bytes& b) { keys.send(b); },
                             [&] { return probed && dump.probed(); }));

  TimingWatch watch(dump);
  ASSERT_TRUE(watch.cycles.ready());
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 8; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(37 * i * i % 200 + 40 * i));
    keys.send({0x90, static_cast<uint8_t>(60 + i), 100});
    keys.send({0xF8});  // clock: filtered
  }
  std::vector<player::TimedEvent> got;
  wait_until([&] {
    while (auto e = events.try_receive()) got.push_back(*e);
    return got.size() >= 8 && dump.seen().size() >= 16;
  });
  in.value().input.reset();
  ASSERT_EQ(got.size(), 8u);
  const bool timing = watch.calm("the stamps' spacing");
  std::vector<Dumped> sent;
  for (const auto& d : dump.seen()) {
    if (d.bytes.size() == 3) sent.push_back(d);
  }
  ASSERT_EQ(sent.size(), 8u);
  for (std::size_t i = 1; i < 8; ++i) {
    EXPECT_EQ(got[i].event, EventKind::NoteOn(static_cast<uint8_t>(60 + i), 100));
    const double ours = static_cast<double>(got[i].time - got[0].time) / RATE;
    const double theirs = static_cast<double>(sent[i].frame - sent[0].frame) / RATE;
    if (timing) {
      EXPECT_NEAR(ours, theirs, 0.002 + UNPACED) << "note " << i;
    }
  }
}

TEST(JackPorts, ThruForwardsWhatComesInAsItCame) {
  NEED_JACK();
  Keys keys;
  MidiDump dump(unique("verra-dump"));
  ASSERT_TRUE(dump.ready());
  auto out = connect_output(dump.port(), MidiSystem::Jack);
  ASSERT_TRUE(out) << out.error();
  auto thru = std::make_shared<player::ThruPort>();
  thru->port = std::move(out->port);
  thru->pass_input = true;
  auto [events_in, events] = player::make_channel<player::TimedEvent>();
  auto take = std::make_shared<keytake::KeyTake>();
  take->start();
  player::InputParts parts{events_in,
                           std::make_shared<player::VelocityMap>(),
                           thru,
                           take,
                           player::output_pace(std::make_shared<player::OutputClock>(RATE, false)),
                           2400};
  auto in = open_input(keys.port(), player::connect_midi_thru(parts), MidiSystem::Jack);
  ASSERT_TRUE(in) << in.error();
  ASSERT_TRUE(testing::prime([&](const Bytes& b) { keys.send(b); }, [&] { return dump.probed(); }));

  Bytes sysex(100, 0x21);
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  const std::vector<Bytes> sent = {
      {0x92, 60, 90}, sysex, {0xB2, 64, 127}, {0x82, 60, 0}, {0xC2, 7}};
  TimingWatch watch(dump);
  ASSERT_TRUE(watch.cycles.ready());
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    std::this_thread::sleep_until(start + i * 60ms);
    keys.send(sent[i]);
  }
  wait_until([&] { return dump.seen().size() >= sent.size(); });
  in.value().input.reset();
  const auto seen = dump.seen();
  EXPECT_EQ(bytes_of(seen), sent);
  expect_spacing(watch, seen, 0, {{1, 0.06}, {2, 0.12}, {3, 0.18}, {4, 0.24}});
  EXPECT_EQ(take->take()->size(), 3u);  // the notes and the pedal
  EXPECT_FALSE(events.try_receive());
}

TEST(JackPorts, MidiOutFollowsATransportAndSilencesAtTheEnd) {
  NEED_JACK();
  MidiDump dump(unique("verra-dump"));
  ASSERT_TRUE(dump.ready());
  auto out = connect_output(dump.port(), MidiSystem::Jack);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(testing::prime([&](const Bytes& b) { out->port->send_raw(b); },
                             [&] { return dump.probed(); }));

  // The notes start well after the follower locks on, even on a busy machine.
  const std::vector<Event> file = {{EventKind::Sustain(127), 0.0, 1},
                                   {EventKind::NoteOn(60, 100), 0.55, 1},
                                   {EventKind::NoteOn(64, 100), 0.7, 1},
                                   {EventKind::NoteOff(60), 0.85, 1},
                                   {EventKind::NoteOff(64), 9.0, 1}};
  auto pace = player::output_pace(std::make_shared<player::OutputClock>(RATE, false));
  auto [commands_in, commands] = player::make_channel<player::Cmd>();
  auto [timed_in, timed] = player::make_channel<player::TimedEvent>();
  auto velocity = std::make_shared<player::VelocityMap>();
  player::Transport transport =
      player::Transport::start(file, commands_in, timed_in, pace, velocity, 2400);
  // The transport keeps time only, as the window program makes it: the engine turned off, then
  // a seek to where it is. The pedal at 0 may have gone to the engine before it was off; what
  // came before the seek was taken is dropped, and nothing may come after.
  transport.shared->engine = false;
  transport.seek(0.0);
  wait_until([&] { return transport.shared->seek.load() == player::NO_FRAME; }, 10000ms);
  ASSERT_EQ(transport.shared->seek.load(), player::NO_FRAME) << "the seek was not taken";
  while (timed.try_receive()) {
  }
  auto on = std::make_shared<std::atomic<bool>>(true);
  TimingWatch watch(dump);
  ASSERT_TRUE(watch.cycles.ready());
  {
    midiout::Sender sender = midiout::Sender::start(
        midiout::Song::of(file), std::make_unique<midiout::Shaped>(std::move(out->port), velocity),
        player::follow_transport(on, transport), pace);
    wait_until([&] { return transport.position() > 1.0; });
  }
  transport.stop();
  std::vector<Bytes> want = {{0xB1, 64, 127},
                             {0x91, 60, 100},
                             {0x91, 64, 100},
                             {0x81, 60, 0},
                             // the sender's silence, then the port's reset
                             {0x81, 64, 0},
                             {0xB1, 64, 0}};
  const auto seen = seen_with_reset(dump, want);
  expect_spacing(watch, seen, 1, {{2, 0.15}, {3, 0.30}});
  EXPECT_TRUE(timed.try_receive() == std::nullopt);
}

TEST(JackPorts, TakePlaysToAThruPort) {
  NEED_JACK();
  MidiDump dump(unique("verra-dump"));
  ASSERT_TRUE(dump.ready());
  auto out = connect_output(dump.port(), MidiSystem::Jack);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(testing::prime([&](const Bytes& b) { out->port->send_raw(b); },
                             [&] { return dump.probed(); }));
  auto thru = std::make_shared<player::ThruPort>();
  thru->port = std::move(out->port);
  auto [events_in, events] = player::make_channel<player::TimedEvent>();
  auto take =
      std::make_shared<const keytake::Take>(keytake::Take{{{0.0, EventKind::Sustain(100)},
                                                           {0.05, EventKind::NoteOn(50, 80)},
                                                           {0.2, EventKind::NoteOn(53, 80)},
                                                           {0.25, EventKind::NoteOff(50)}},
                                                          0.3});
  TimingWatch watch(dump);
  ASSERT_TRUE(watch.cycles.ready());
  {
    keytake::Playing playing = keytake::play(
        {events_in, thru, player::output_pace(std::make_shared<player::OutputClock>(RATE, false)),
         take, std::make_shared<std::atomic<uint8_t>>(4),
         std::make_shared<std::atomic<bool>>(false), 2400});
    wait_until([&] { return playing.finished->load(); });
  }
  {
    std::lock_guard<std::mutex> g(thru->lock);
    thru->port.reset();
  }
  std::vector<Bytes> want = {{0xB4, 64, 100}, {0x94, 50, 80}, {0x94, 53, 80},
                             {0x84, 50, 0},   {0x84, 53, 0},  {0xB4, 64, 0}};
  const auto seen = seen_with_reset(dump, want);
  expect_spacing(watch, seen, 0, {{1, 0.05}, {3, 0.25}, {4, 0.30}});
  EXPECT_FALSE(events.try_receive());
}

}  // namespace
}  // namespace fretverra::devices
