// MIDI thru: the keyboards handed to a (fake) MIDI out port and taken back, with the port's
// pedals and notes released on every channel; the window's keys and pedal; the MIDI out
// chooser.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/tests/fake_midi_out.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

class MidiThru : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveArgs args;
    args.settings = t_ / "cfg/settings.json";
    args.home = t_ / "data";
    args.osc_in = 0;
    args.silent = true;
    Platform p;
    p.clock = [this] { return now_; };
    p.midi_out_ports = [this] { return ports_; };
    p.midi_in_open = live::testing::midi_in_opener(inputs_);
    p.midi_out_open = testing::fake_midi_out_open(log_, refusal_);
    auto a = App::create(args, std::move(p));
    ASSERT_TRUE(a.ok()) << a.error();
    app_ = std::move(*a);
  }
  testing::TempFolder t_;
  Instant now_ = Instant() + std::chrono::hours(1);
  std::optional<std::string> refusal_;
  std::vector<std::string> ports_;
  std::vector<std::string> inputs_;
  std::shared_ptr<testing::SentLog> log_ = std::make_shared<testing::SentLog>();
  std::unique_ptr<App> app_;
};

TEST_F(MidiThru, OffReleasesPedalsAndNotesOnEveryChannel) {
  app_->midi.midi_out_port = "Synth";
  app_->status.clear();
  app_->set_thru(true);
  EXPECT_EQ(app_->status, "");
  EXPECT_TRUE(app_->midi.thru->pass_input);
  EXPECT_TRUE(App::thru_send(*app_->midi.thru, {0x90, 60, 100}));
  app_->midi.screen_pedals = {127, 0, 80};
  app_->set_thru(false);
  ASSERT_EQ(log_->sent.size(), 1u + 32u);
  EXPECT_EQ(log_->sent[0], (std::vector<std::uint8_t>{0x90, 60, 100}));
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(log_->sent[1 + 2 * ch], (std::vector<std::uint8_t>{std::uint8_t(0xB0 | ch), 64, 0}));
    EXPECT_EQ(log_->sent[2 + 2 * ch], (std::vector<std::uint8_t>{std::uint8_t(0xB0 | ch), 123, 0}));
  }
  EXPECT_FALSE(App::thru_send(*app_->midi.thru, {0x90, 60, 100}));
  EXPECT_EQ(app_->midi.pedal_restore, now_ + std::chrono::milliseconds(60));
  EXPECT_EQ(app_->midi.saved_pedals, (std::array<std::uint8_t, 3>{127, 0, 80}));
  EXPECT_EQ(app_->midi.screen_pedals, (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST_F(MidiThru, TheKeyboardsOwnDeviceAndARefusal) {
  struct Case {
    std::string out, in;
    bool loops;
  } cases[] = {{"", "", false}, {" Keystation ", "keystation", true}, {"Synth", "Keys", false}};
  for (const Case& c : cases) {
    app_->midi.midi_out_port = c.out;
    app_->midi.midi_in_name = c.in;
    EXPECT_EQ(app_->keyboard_loops(), c.loops) << c.out;
  }
  app_->midi.midi_out_port = "Keystation";
  app_->midi.midi_in_name = "keystation";
  app_->status = "MIDI out: on.";
  app_->set_thru(true);
  EXPECT_FALSE(app_->midi.thru->pass_input);
  EXPECT_EQ(app_->status,
            "MIDI out: on. The screen's keyboard plays there too; what comes in on MIDI in isn't "
            "sent back out to the same port, where it would go round and round.");
  app_->set_thru(false);
  refusal_ = "the port is busy...";
  app_->status.clear();
  app_->set_thru(true);
  EXPECT_EQ(app_->status, " Your keyboard can't play there too: the port is busy.");
  EXPECT_FALSE(app_->midi.thru->port);
  EXPECT_EQ(cannot_send("Synth", "gone"), "MIDI out can't open “Synth”: it may be in use by another program.");
}

using Bytes = std::vector<std::uint8_t>;

// With thru on, the window's keys and pedal play on the port as channel 1 messages: one key at
// a time, velocities held to 1..127, an unchanged pedal sent again only when forced.
TEST_F(MidiThru, ScreenKeysAndPedalOnThePort) {
  app_->midi.midi_out_port = "Synth";
  app_->set_thru(true);
  app_->hold_key_at(true, 60, 0);
  app_->hold_key_at(true, 64, 200);
  app_->hold_key_at(false, 0, 0);
  app_->hold_key_at(false, 0, 0);  // nothing held: nothing sent
  app_->set_pedal(0, 127, false);
  app_->set_pedal(0, 127, false);
  app_->set_pedal(0, 127, true);
  app_->set_pedal(2, 30, false);
  EXPECT_EQ(log_->sent, (std::vector<Bytes>{{0x90, 60, 1},
                                       {0x80, 60, 0},
                                       {0x90, 64, 127},
                                       {0x80, 64, 0},
                                       {0xB0, 64, 127},
                                       {0xB0, 64, 127},
                                       {0xB0, 67, 30}}));
  EXPECT_TRUE(app_->keyboard.released_keys.empty());
  EXPECT_FALSE(app_->keyboard.held_key);
}

// On the engine path a second key releases the first at the same frame, the keyboard take
// keeps both, and a key pressed again leaves the released list.
TEST_F(MidiThru, ScreenKeysOnTheEngineAndInTheTake) {
  using fretverra_core::midi::EventKind;
  app_->player->take->start();
  app_->hold_key_at(true, 60, 90);
  app_->hold_key_at(true, 64, 90);
  ASSERT_EQ(app_->keyboard.held_key, std::optional<std::uint8_t>(64));
  ASSERT_EQ(app_->keyboard.released_keys.size(), 1u);
  EXPECT_EQ(app_->keyboard.released_keys[0].first, 60);
  app_->hold_key_at(false, 0, 0);
  app_->hold_key_at(true, 60, 90);
  ASSERT_EQ(app_->keyboard.released_keys.size(), 1u);
  EXPECT_EQ(app_->keyboard.released_keys[0].first, 64);
  auto take = app_->player->take->take();
  ASSERT_TRUE(take);
  ASSERT_EQ(take->size(), 5u);
  EXPECT_EQ((*take)[1].event, EventKind::NoteOff(60));
  EXPECT_EQ((*take)[2].event, EventKind::NoteOn(64, 90));
  EXPECT_EQ((*take)[1].time, (*take)[2].time);
  EXPECT_EQ((*take)[4].event, EventKind::NoteOn(60, 90));
  EXPECT_TRUE(log_->sent.empty());
}

// Thru follows MIDI out from frame to frame; when it goes off, the on-screen pedals held at 64
// or more are pressed again 60 ms later, and those below are left up.
TEST_F(MidiThru, ThruFollowsMidiOutAndHeldPedalsComeBack) {
  using fretverra_core::midi::EventKind;
  app_->midi.midi_out_port = "Synth";
  app_->midi.midi_out_on = true;
  app_->thru_tick();
  ASSERT_TRUE(app_->midi.thru_on);
  app_->set_pedal(0, 127, false);
  app_->set_pedal(1, 20, false);
  app_->set_pedal(2, 80, false);
  app_->midi.midi_out_on = false;
  app_->thru_tick();
  EXPECT_FALSE(app_->midi.thru_on);
  EXPECT_EQ(app_->midi.screen_pedals, (std::array<std::uint8_t, 3>{0, 0, 0}));
  app_->player->take->start();
  now_ += std::chrono::milliseconds(59);
  app_->thru_tick();
  EXPECT_EQ(app_->midi.screen_pedals, (std::array<std::uint8_t, 3>{0, 0, 0}));
  now_ += std::chrono::milliseconds(1);
  app_->thru_tick();
  EXPECT_FALSE(app_->midi.pedal_restore);
  EXPECT_EQ(app_->midi.screen_pedals, (std::array<std::uint8_t, 3>{127, 0, 80}));
  auto take = app_->player->take->take();
  ASSERT_TRUE(take);
  ASSERT_EQ(take->size(), 2u);
  EXPECT_EQ((*take)[0].event, EventKind::Sustain(127));
  EXPECT_EQ((*take)[1].event, EventKind::Soft(80));
}

TEST(MidiOutChoice, Selection) {
  const std::vector<std::string> ports = {"Midi Through 14:0", "LoopBe 1", "loop 2", "ÄRGER Synth"};
  struct Case {
    const char* wanted;
    std::size_t want;
  } cases[] = {
      {"loop 2", 2},      // an equal name wins over an earlier one that contains it
      {"LOOP", 1},        // else the first that contains it, any case
      {"", 0},            // no name: the first
      {"absent", 0},      // nothing matches: the first
      {"ärger", 3},       // letters beyond ASCII compared without case
  };
  for (const Case& c : cases) EXPECT_EQ(midi_out_selection(ports, c.wanted), c.want) << c.wanted;
}

TEST_F(MidiThru, NoPortsSaysSoAndOpensNothing) {
  app_->choose_midi_out();
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->status,
            "No MIDI port to send to on this computer. Connect an instrument or install a virtual MIDI "
            "port, then try again.");
}

TEST_F(MidiThru, OpensOnTheChosenPortAndTellsWhetherItIsThere) {
  ports_ = {"Midi Through", "USB Synth 2", "Loop 1"};
  app_->midi.midi_out_port = "synth";
  EXPECT_TRUE(app_->midi_out_connected());
  app_->choose_midi_out();
  ASSERT_TRUE(app_->dialog);
  auto* box = std::get_if<Dialog::Choose>(&app_->dialog->kind);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->selected, 1u);
  EXPECT_EQ(box->rows.size(), 3u);
  EXPECT_EQ(box->rows[2], (std::pair<std::string, std::string>{"Loop 1", "Loop 1"}));
  EXPECT_EQ(box->pick.kind, Pick::Kind::MidiOut);
  EXPECT_EQ(box->title.rfind("MIDI out\nChoose the port that plays the notes while ", 0), 0u);

  ports_ = {"Midi Through"};
  EXPECT_FALSE(app_->midi_out_connected());
  app_->midi.midi_out_port.clear();
  EXPECT_FALSE(app_->midi_out_connected());  // no name: never connected
}

// An input opens by part of its name and closes before another is sought; a kept name is
// opened only when a port of that whole name is present, else it is awaited.
TEST_F(MidiThru, InputsByPartOfTheNameAndAwaitedByTheWhole) {
  inputs_ = {"Midi Through 14:0", "USB Keyboard 20:0"};
  app_->connect_midi("keyboard");
  EXPECT_EQ(app_->status.rfind("Listening to USB Keyboard 20:0.", 0), 0u) << app_->status;
  EXPECT_EQ(app_->midi.midi_in_name, std::optional<std::string>("USB Keyboard 20:0"));
  EXPECT_TRUE(app_->midi.midi_input);
  app_->midi.midi_out_port = "usb keyboard 20:0";
  app_->connect_midi("");  // every name contains the empty text: the first
  EXPECT_EQ(app_->midi.midi_in_name, std::optional<std::string>("Midi Through 14:0"));
  EXPECT_TRUE(app_->midi.thru->pass_input);
  app_->connect_midi("usb");
  EXPECT_FALSE(app_->midi.thru->pass_input);  // the keyboard is the MIDI out port itself
  app_->connect_midi("absent");
  EXPECT_EQ(app_->status, "no MIDI input matching 'absent'");
  EXPECT_FALSE(app_->midi.midi_input);
  EXPECT_FALSE(app_->midi.midi_in_name);

  app_->status.clear();
  app_->reconnect_midi("Keyboard", {"USB Keyboard"});
  EXPECT_FALSE(app_->midi.midi_in_name);
  EXPECT_EQ(app_->midi.lost_midi_in, std::optional<std::string>("Keyboard"));
  EXPECT_NE(app_->status.find("The MIDI port “Keyboard” isn't connected. "), std::string::npos)
      << app_->status;
  app_->reconnect_midi("usb KEYBOARD 20:0", inputs_);
  EXPECT_EQ(app_->midi.midi_in_name, std::optional<std::string>("USB Keyboard 20:0"));
  EXPECT_FALSE(app_->midi.lost_midi_in);
}

// Rec, a few keys, Stop makes the take; Play plays it and Play again stops it; a Rec with
// nothing played keeps the take before.
TEST_F(MidiThru, KeyboardTakeRecordsAndPlays) {
  app_->take_play();
  EXPECT_EQ(app_->status, "No take yet: Rec, play a few keys, then Stop.");
  app_->take_record();
  EXPECT_EQ(app_->status, "Recording the keyboard: play, then Stop. It starts at the first note.");
  app_->set_pedal(0, 127, false);
  app_->hold_key_at(true, 60, 90);
  app_->hold_key_at(false, 0, 0);
  app_->take_record();
  EXPECT_EQ(app_->status.rfind("Took 1 note, ", 0), 0u) << app_->status;
  EXPECT_TRUE(app_->status.ends_with(" s: Play plays it.")) << app_->status;
  ASSERT_TRUE(app_->keyboard.key_take);
  ASSERT_EQ(app_->keyboard.key_take->entries.size(), 4u);  // pedal down, key down, key up, pedal up
  EXPECT_EQ(app_->keyboard.key_take->entries.back().second, fretverra_core::midi::EventKind::Sustain(0));

  app_->keyboard.take_loop->store(true);
  app_->take_play();
  EXPECT_EQ(app_->status.rfind("Playing 1 note, ", 0), 0u) << app_->status;
  EXPECT_TRUE(app_->status.ends_with(", round and round.")) << app_->status;
  EXPECT_TRUE(app_->keyboard.take_player);
  app_->take_play();
  EXPECT_EQ(app_->status, "The keyboard's take stopped.");
  EXPECT_FALSE(app_->keyboard.take_player);
  // Played once to its end, the take no longer says it plays.
  app_->keyboard.take_loop->store(false);
  app_->take_play();
  EXPECT_EQ(app_->status.rfind("Playing 1 note, ", 0), 0u) << app_->status;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (app_->keyboard.take_player && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app_->take_player_tick();
  }
  EXPECT_FALSE(app_->keyboard.take_player);
  EXPECT_EQ(app_->status, "The keyboard's take has finished.");

  const auto kept = app_->keyboard.key_take;
  app_->take_record();
  app_->take_record();
  EXPECT_EQ(app_->status, "Nothing was played: the take before is kept.");
  EXPECT_EQ(app_->keyboard.key_take, kept);
}

TEST(ScreenChannel, EditedSlotElseFirstOnLowestChannel) {
  std::array<Slot, 4> slots;
  struct Case {
    std::array<bool, 4> on;
    std::size_t edited;
    std::uint16_t mask_b;
    std::uint8_t want;
  } cases[] = {
      {{false, true, false, false}, 0, 0b10100, 2},  // A off: B's channels 3 and 5 give 3
      {{false, true, false, false}, 1, 0xFFFF, 0},   // every channel: channel 1
      {{false, true, false, false}, 1, 0, 0},        // no channel: channel 1
      {{true, true, false, false}, 0, 0b100, 0},     // the edited slot A, on, wins
      {{false, false, false, false}, 1, 0b1000, 3},  // none on: the edited slot
  };
  for (const Case& c : cases) {
    for (std::size_t s = 0; s < 4; ++s) slots[s].in_use = c.on[s];
    slots[1].layer.channels = c.mask_b;
    EXPECT_EQ(screen_channel(slots, c.edited), c.want) << c.mask_b;
  }
}

}  // namespace
}  // namespace fretverra::live
