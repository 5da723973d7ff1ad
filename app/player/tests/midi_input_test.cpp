/*
 * Tests the callback that connect_midi_thru returns. Each incoming message becomes events sent to
 * the sound channel one DELAY after the frame heard now. Note-on velocities are shaped through the
 * VelocityMap table, and the KeyTake records while started. With a thru port set, pass_input
 * decides whether the bytes go to the port or nowhere. Each Input moves its pace on 10 ms, so
 * every event here lands at 960.
 */
#include "app/player/midi_input.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/player/tests/sim_pace.h"

namespace fretverra::player {
namespace {

using fretverra_core::midi::EventKind;
using testing::FakePort;
using testing::SimPace;

// 10 ms on the fixture's pace, where 10 ms is 480 frames.
constexpr uint64_t DELAY = 480;

struct Input {
  std::shared_ptr<SimPace> pace = std::make_shared<SimPace>();
  std::shared_ptr<VelocityMap> velocity = std::make_shared<VelocityMap>();
  std::shared_ptr<ThruPort> thru = std::make_shared<ThruPort>();
  std::shared_ptr<keytake::KeyTake> take = std::make_shared<keytake::KeyTake>();
  std::shared_ptr<FakePort::Log> port_log = std::make_shared<FakePort::Log>();
  Receiver<TimedEvent> heard;
  MidiCallback callback;

  Input() {
    auto [s, r] = make_channel<TimedEvent>();
    heard = std::move(r);
    callback = connect_midi_thru({s, velocity, thru, take, pace, DELAY});
    pace->sleep(std::chrono::milliseconds(10));  // heard = 480
  }
  void play(std::vector<uint8_t> bytes) { callback(0.0, bytes); }
  void thru_on(bool pass) {
    std::lock_guard<std::mutex> g(thru->lock);
    thru->port = std::make_unique<FakePort>(port_log);
    thru->pass_input = pass;
  }
};

// The events an all-notes-off controller gives: keys 21 to 108 released, then the three pedals.
std::vector<EventKind> all_off() {
  std::vector<EventKind> out;
  for (uint8_t k = 21; k <= 108; ++k) out.push_back(EventKind::NoteOff(k));
  out.push_back(EventKind::Sustain(0));
  out.push_back(EventKind::Sostenuto(0));
  out.push_back(EventKind::Soft(0));
  return out;
}

TEST(MidiInput, PlaysTheInstrumentOneDelayAfterNow) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<EventKind> events;
    // last_touch holds the last shaped velocity in its low byte, the velocity played in the next
    // byte, and a count of shaped note-ons from bit 16. A note-on for key 20 is still shaped and
    // counted; a silent note-on is not.
    uint32_t last_touch;
  };
  const std::vector<Case> cases = {
      {"a note-on is shaped and counted",
       {0x93, 60, 100},
       {EventKind::NoteOn(60, 100)},
       100u | (100u << 8) | 0x10000u},
      {"a silent note-on is a note-off, not shaped", {0x90, 60, 0}, {EventKind::NoteOff(60)}, 0},
      {"a two-byte note-on is a note-off", {0x90, 60}, {EventKind::NoteOff(60)}, 0},
      {"one byte is nothing", {0x90}, {}, 0},
      {"an empty message is nothing", {}, {}, 0},
      {"key 20 is off the keyboard", {0x90, 20, 90}, {}, 90u | (90u << 8) | 0x10000u},
      {"controller 64 at 0", {0xB0, 64, 0}, {EventKind::Sustain(0)}, 0},
      {"controller 65 is nothing", {0xB0, 65, 127}, {}, 0},
      {"controller 123", {0xB5, 123, 0}, all_off(), 0},
      {"controller 120", {0xB5, 120, 0}, all_off(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Input in;
    in.take->start();
    in.play(c.bytes);
    const auto got = testing::drain(in.heard);
    ASSERT_EQ(got.size(), c.events.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].event, c.events[i]);
      EXPECT_EQ(got[i].time, 480u + DELAY);
      // The channel is the status byte's low nibble.
      EXPECT_EQ(got[i].channel, c.bytes[0] & 0x0F);
    }
    EXPECT_EQ(in.velocity->last_touch.load(), c.last_touch);
    const auto took = in.take->take();
    ASSERT_TRUE(took);
    ASSERT_EQ(took->size(), c.events.size());
    for (std::size_t i = 0; i < took->size(); ++i) {
      EXPECT_EQ((*took)[i], (keytake::Played{480 + DELAY, c.events[i]}));
    }
  }
}

TEST(MidiInput, ShapesThroughTheTableWhateverAllSays) {
  Input in;
  // Here v becomes 128 − v even with all unset: 100 gives 28 and 27 gives 101. last_touch holds
  // the second note, with two counted.
  for (int v = 1; v < 128; ++v) in.velocity->table[v] = static_cast<uint8_t>(128 - v);
  in.play({0x90, 60, 100});
  in.play({0x90, 61, 27});
  const auto got = testing::drain(in.heard);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].event, EventKind::NoteOn(60, 28));
  EXPECT_EQ(got[1].event, EventKind::NoteOn(61, 101));
  EXPECT_EQ(in.velocity->last_touch.load(), 101u | (27u << 8) | (2u << 16));
}

TEST(MidiInput, ThruForwardsBytesWholeAndRecordsTheTake) {
  Input in;
  in.thru_on(true);
  // With pass_input set every message goes out whole, with note-on velocities shaped by v / 2 + 1
  // (100 to 51, 90 to 46). Nothing reaches the sound channel.
  for (int v = 1; v < 128; ++v) in.velocity->table[v] = static_cast<uint8_t>(v / 2 + 1);
  in.take->start();
  const std::vector<uint8_t> sysex = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
  in.play({0x91, 60, 100});
  in.play(sysex);
  in.play({0x91, 20, 90});  // off the keyboard: still forwarded
  in.play({0xC1, 5});
  in.play({0xB1, 64, 127});
  EXPECT_TRUE(testing::drain(in.heard).empty());
  const auto sent = in.port_log->all();
  const std::vector<std::vector<uint8_t>> want = {
      {0x91, 60, 51}, sysex, {0x91, 20, 46}, {0xC1, 5}, {0xB1, 64, 127}};
  EXPECT_EQ(sent, want);
  const auto took = in.take->take();
  ASSERT_TRUE(took);
  // Only the shaped note on the keyboard and the pedal are recorded, both at 960.
  const std::vector<keytake::Played> recorded = {{960, EventKind::NoteOn(60, 51)},
                                                 {960, EventKind::Sustain(127)}};
  EXPECT_EQ(*took, recorded);
}

TEST(MidiInput, ThruToTheInputDeviceItselfDoesNothing) {
  Input in;
  // With pass_input cleared nothing is sent, recorded or counted, not even an all-notes-off.
  in.thru_on(false);
  in.take->start();
  in.play({0x90, 60, 100});
  in.play({0xB0, 123, 0});
  in.play({0xF0, 1, 0xF7});
  EXPECT_TRUE(testing::drain(in.heard).empty());
  EXPECT_TRUE(in.port_log->all().empty());
  EXPECT_TRUE(in.take->take()->empty());
  EXPECT_EQ(in.velocity->last_touch.load(), 0u);
}

TEST(MidiInput, GoneSoundThreadIsNoFailure) {
  Input in;
  // This drops the receiver the callback sends to; the note is still counted and the call does not
  // fail.
  in.heard = Receiver<TimedEvent>();
  in.play({0x90, 60, 100});
  EXPECT_EQ(in.velocity->last_touch.load() >> 16, 1u);
}

}  // namespace
}  // namespace fretverra::player
