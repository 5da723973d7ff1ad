// MIDI thru: the keyboards handed to a (fake) MIDI out port and taken back, with the port's
// pedals and notes released on every channel.
#include <gtest/gtest.h>

#include <vector>

#include "app/core/app.h"
#include "app/core/tests/temp_folder.h"

namespace fretverra::live {
namespace {

struct FakePort final : midiout::Port {
  explicit FakePort(std::shared_ptr<std::vector<std::vector<std::uint8_t>>> log) : log(std::move(log)) {}
  bool send_raw(std::span<const std::uint8_t> bytes) override {
    log->emplace_back(bytes.begin(), bytes.end());
    return true;
  }
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> log;
};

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
    p.midi_out_open = [this](std::string_view wanted)
        -> verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>> {
      if (refusal_) return verra::err(*refusal_);
      return std::make_pair(std::unique_ptr<midiout::Port>(std::make_unique<FakePort>(log_)),
                            std::string(wanted) + " 1");
    };
    auto a = App::create(args, std::move(p));
    ASSERT_TRUE(a.ok()) << a.error();
    app_ = std::move(*a);
  }
  testing::TempFolder t_;
  Instant now_ = Instant() + std::chrono::hours(1);
  std::optional<std::string> refusal_;
  std::shared_ptr<std::vector<std::vector<std::uint8_t>>> log_ =
      std::make_shared<std::vector<std::vector<std::uint8_t>>>();
  std::unique_ptr<App> app_;
};

TEST_F(MidiThru, OffReleasesPedalsAndNotesOnEveryChannel) {
  app_->midi_out_port = "Synth";
  app_->status.clear();
  app_->set_thru(true);
  EXPECT_EQ(app_->status, "");
  EXPECT_TRUE(app_->thru->pass_input);
  EXPECT_TRUE(App::thru_send(*app_->thru, {0x90, 60, 100}));
  app_->screen_pedals = {127, 0, 80};
  app_->set_thru(false);
  ASSERT_EQ(log_->size(), 1u + 32u);
  EXPECT_EQ((*log_)[0], (std::vector<std::uint8_t>{0x90, 60, 100}));
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    EXPECT_EQ((*log_)[1 + 2 * ch], (std::vector<std::uint8_t>{std::uint8_t(0xB0 | ch), 64, 0}));
    EXPECT_EQ((*log_)[2 + 2 * ch], (std::vector<std::uint8_t>{std::uint8_t(0xB0 | ch), 123, 0}));
  }
  EXPECT_FALSE(App::thru_send(*app_->thru, {0x90, 60, 100}));
  EXPECT_EQ(app_->pedal_restore, now_ + std::chrono::milliseconds(60));
  EXPECT_EQ(app_->saved_pedals, (std::array<std::uint8_t, 3>{127, 0, 80}));
  EXPECT_EQ(app_->screen_pedals, (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST_F(MidiThru, TheKeyboardsOwnDeviceAndARefusal) {
  struct Case {
    std::string out, in;
    bool loops;
  } cases[] = {{"", "", false}, {" Keystation ", "keystation", true}, {"Synth", "Keys", false}};
  for (const Case& c : cases) {
    app_->midi_out_port = c.out;
    app_->midi_in_name = c.in;
    EXPECT_EQ(app_->keyboard_loops(), c.loops) << c.out;
  }
  app_->midi_out_port = "Keystation";
  app_->midi_in_name = "keystation";
  app_->status = "MIDI out: on.";
  app_->set_thru(true);
  EXPECT_FALSE(app_->thru->pass_input);
  EXPECT_EQ(app_->status,
            "MIDI out: on. The screen's keyboard plays there too; what comes in on MIDI in isn't "
            "sent back out to the same port, where it would go round and round.");
  app_->set_thru(false);
  refusal_ = "the port is busy...";
  app_->status.clear();
  app_->set_thru(true);
  EXPECT_EQ(app_->status, " Your keyboard can't play there too: the port is busy.");
  EXPECT_FALSE(app_->thru->port);
  EXPECT_EQ(cannot_send("Synth", "gone"), "MIDI out can't open “Synth”: it may be in use by another program.");
}

}  // namespace
}  // namespace fretverra::live
