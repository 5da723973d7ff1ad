// The MIDI out chooser: which port it starts on, the box it opens, and whether the chosen port
// is present.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/app.h"
#include "app/core/tests/temp_folder.h"

namespace fretverra::live {
namespace {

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

class MidiOutChooser : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveArgs args;
    args.settings = t_ / "cfg/settings.json";
    args.home = t_ / "data";
    args.osc_in = 0;
    args.silent = true;
    Platform p;
    p.midi_out_ports = [this] { return ports_; };
    auto a = App::create(args, std::move(p));
    ASSERT_TRUE(a.ok()) << a.error();
    app_ = std::move(*a);
  }
  testing::TempFolder t_;
  std::vector<std::string> ports_;
  std::unique_ptr<App> app_;
};

TEST_F(MidiOutChooser, NoPortsSaysSoAndOpensNothing) {
  app_->choose_midi_out();
  EXPECT_FALSE(app_->dialog);
  EXPECT_EQ(app_->status,
            "No MIDI port to send to on this PC. Connect an instrument or install a virtual MIDI "
            "port, then try again.");
}

TEST_F(MidiOutChooser, OpensOnTheChosenPortAndTellsWhetherItIsThere) {
  ports_ = {"Midi Through", "USB Synth 2", "Loop 1"};
  app_->midi_out_port = "synth";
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
  app_->midi_out_port.clear();
  EXPECT_FALSE(app_->midi_out_connected());  // no name: never connected
}

}  // namespace
}  // namespace fretverra::live
