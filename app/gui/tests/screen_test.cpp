// The main screen over a silent application: which call or action each control makes, and
// what the frame paints (read from the text record).
#include <gtest/gtest.h>

#include <algorithm>

#include "app/gui/screen_parts.h"
#include "app/gui/tests/screen_fixture.h"
#include "app/product.h"

namespace fretverra::live::gui::testing {
namespace {

using K = Action::Kind;
namespace c = screen::colour;

TEST(MinSec, TenthsBeforeSplitting) {
  struct Case {
    double s;
    const char* want;
  } cases[] = {{0, "0:00.0"}, {3.5, "0:03.5"}, {65.3, "1:05.3"}, {125.0, "2:05.0"},
               {59.96, "1:00.0"}, {-1, "0:00.0"}, {3600, "60:00.0"}};
  for (const auto& k : cases) EXPECT_EQ(screen::min_sec(k.s), k.want) << k.s;
}

TEST_F(Screen, TopBarChipsAndWhatTheyRead) {
  still();
  EXPECT_EQ(text("None").colour, c::TEXT);            // no MIDI input
  EXPECT_EQ(text("Off").colour, c::ACCENT);           // no OSC listener
  EXPECT_EQ(text("No file").colour, c::TEXT);
  EXPECT_EQ(text(product::current().name).family, Family::Strong);
  EXPECT_NE(texts.find(app().preset_id), nullptr);
  EXPECT_NE(texts.find(player::mode_name(app().mode)), nullptr);
  EXPECT_NE(texts.find(screen::fixed(app().delay * 1000, 0) + " ms"), nullptr);

  // A changed sound: " *" after the name.
  app().current_sound.values[0] += 0.25;
  still();
  EXPECT_NE(texts.find(app().preset_id + " *"), nullptr);

  // The clicks, each one action.
  const PaintedText fine = text("Fine");
  EXPECT_EQ(click(cx(fine), cy(fine)), std::vector<Action>{act(K::Fine)});
  const PaintedText out = text(player::mode_name(app().mode));
  EXPECT_EQ(click(out.left + 4, cy(out)), std::vector<Action>{act(K::Output)});
  const PaintedText plus = text("+");
  EXPECT_EQ(click(cx(plus), cy(plus)), std::vector<Action>{act(K::DelayLonger)});
  const PaintedText minus = text("\u2212");
  EXPECT_EQ(click(cx(minus), cy(minus)), std::vector<Action>{act(K::DelayShorter)});
  const PaintedText none = text("None");
  EXPECT_EQ(click(cx(none), cy(none)), std::vector<Action>{act(K::MidiIn)});
  const PaintedText off = text("Off");
  EXPECT_EQ(click(cx(off), cy(off)), std::vector<Action>{act(K::OscState)});
  const PaintedText file = text("No file");
  EXPECT_EQ(click(cx(file), cy(file)), std::vector<Action>{act(K::OpenMidi)});
  const PaintedText preset = text(app().preset_id + " *");
  EXPECT_EQ(click(cx(preset), cy(preset)), std::vector<Action>{act(K::Presets)});
}

TEST_F(Screen, PresetArrowsDisabledAtTheEndsOfTheOrder) {
  const auto order = app().preset_order();
  ASSERT_GE(order.size(), 2u);
  still();
  const PaintedText label = text("Preset");
  const float box_right = label.right + 6 + 170, y = cy(label);
  auto arrows = [&] {
    std::vector<Action> got;
    for (float x : {box_right + 15, box_right + 41}) {
      const auto a = click(x, y);
      got.insert(got.end(), a.begin(), a.end());
    }
    return got;
  };
  app().open_preset(order.front().first);
  EXPECT_EQ(arrows(), std::vector<Action>{act(K::NextPreset)});
  app().open_preset(order.back().first);
  EXPECT_EQ(arrows(), std::vector<Action>{act(K::PreviousPreset)});
}

TEST_F(Screen, DropoutsBackToZero) {
  app().player->stats->underruns = 5;
  still();
  const PaintedText five = text("5");
  EXPECT_EQ(five.colour, c::RED);
  const PaintedText label = text("dropouts");
  EXPECT_TRUE(click(cx(label), cy(label)).empty());
  still();
  const PaintedText* zero = nullptr;
  for (const auto& t : texts.texts)
    if (t.text == "0" && std::abs(t.left - (label.right + 6)) < 0.5f) zero = &t;
  ASSERT_NE(zero, nullptr);
  EXPECT_EQ(zero->colour, c::TEXT);
}

TEST_F(Screen, NotesLineAndMetersWhenSilent) {
  still();
  // Silent output: both readouts at the floor.
  const auto floors = std::count_if(texts.texts.begin(), texts.texts.end(),
                                    [](const PaintedText& t) { return t.text == "-99.9 dB"; });
  EXPECT_EQ(floors, 2);
  EXPECT_EQ(texts.containing("limiting"), nullptr);
  app().player->stats->recorder_state = player::RECORDER_ARMED;
  still();
  EXPECT_EQ(text("\u25CF record armed: waiting for the first note").colour, c::RED);
  EXPECT_NE(texts.find("\u25CF ARMED: play"), nullptr);
  app().player->stats->recorder_state = player::RECORDER_RECORDING;
  app().player->stats->take_length = static_cast<std::uint64_t>(3.5 * app().player->clock->rate);
  still();
  EXPECT_EQ(text("\u25CF RECORDING 0:03.5").colour, c::RED);
  app().player->stats->take_length = static_cast<std::uint64_t>(125.0 * app().player->rate);
  still();
  EXPECT_NE(texts.find("\u25CF REC 2:05.0 (stop)"), nullptr);
  app().player->stats->recorder_state = player::RECORDER_IDLE;
}

TEST_F(Screen, ButtonRowFifteenWithTheFixedFilesWidth) {
  app().file_level = fretverra_core::loudness::FileLevel::Lufs(-20);
  app().ring_out = false;
  still();
  const PaintedText files = text("Files: custom, fade out\u2026");
  const float width = gui_->buttons_width;
  EXPECT_GT(width, files.right - files.left + 22);  // the widest of the ten texts
  const char* labels[] = {"Save preset\u2026", "Delete preset", "Compare\u2026", "Open MIDI\u2026",
                          "\u25CF Record", "Files: custom, fade out\u2026", "All notes off", "Vary",
                          "Randomize", "Undo", "Reset slider", "Reset sound", "Reset all", "Help", "Quit"};
  const K kinds[] = {K::SavePreset, K::DeletePreset, K::CompareWith, K::OpenMidi, K::Record, K::Files,
                     K::AllNotesOff, K::Vary, K::Randomize, K::Undo, K::ResetSlider, K::ResetSound,
                     K::ResetAll, K::Help, K::Quit};
  for (std::size_t i = 0; i < std::size(labels); ++i) {
    const PaintedText t = text(labels[i]);
    EXPECT_NEAR(cy(t), 155.0f - 1.0f, 1.5f) << labels[i];
    EXPECT_EQ(click(cx(t), cy(t)), std::vector<Action>{act(kinds[i])}) << labels[i];
  }
  // The Files button keeps its width whatever it shows.
  const float quit_before = text("Quit").left;
  app().file_level = fretverra_core::loudness::FileLevel::Engine();
  app().ring_out = true;
  still();
  EXPECT_NE(texts.find("Files: engine level, ring out\u2026"), nullptr);
  EXPECT_FLOAT_EQ(text("Quit").left, quit_before);
  EXPECT_EQ(gui_->buttons_width, width);
}

TEST_F(Screen, SliderSwitch) {
  app().set_sliders(2);
  still();
  const PaintedText mix = text("Mix & touch");
  EXPECT_EQ(mix.family, Family::Strong);
  EXPECT_TRUE(click(cx(mix), cy(mix)).empty());
  const PaintedText all = text("All");
  EXPECT_EQ(all.colour, c::DIM);
  EXPECT_EQ(click(cx(all), cy(all)), std::vector<Action>{Action::sliders(3)});
  app().sliders = 0;  // no segment matches: each click sends its value
  still();
  const PaintedText hidden = text("Hidden");
  EXPECT_EQ(click(cx(hidden), cy(hidden)), std::vector<Action>{Action::sliders(1)});
}

TEST_F(Screen, TilesMuteSelectAndRoom) {
  still();
  // One slot on: no Room anywhere.
  EXPECT_EQ(texts.find("Room"), nullptr);
  const float w = (1584.0f - 150 - 32) / 4, t = 176;
  const float bx = 8 + (w + 8);  // slot B
  EXPECT_EQ(click(bx + 100, t + 62 - 18), std::vector<Action>{act(K::SlotMute, 1)});
  EXPECT_EQ(click(bx + 32, t + 62 - 18), std::vector<Action>{act(K::ToggleLayer, 1)});
  EXPECT_EQ(click(bx + 72, t + 62 - 18), std::vector<Action>{act(K::Solo, 1)});
  EXPECT_EQ(click(bx + 138, t + 62 - 18), std::vector<Action>{act(K::KeyboardMode, 1)});
  EXPECT_EQ(click(bx + w - 40, t + 62 - 18), std::vector<Action>{act(K::LayerSettings, 1)});
  EXPECT_EQ(click(bx + w / 2, t + 6), std::vector<Action>{act(K::EditSlot, 1)});
  // The MIDI out tile and its port chooser.
  EXPECT_EQ(click(1592 - 75, t + 10), std::vector<Action>{act(K::MidiOut)});
  EXPECT_EQ(click(1592 - 75, t + 62 - 17), std::vector<Action>{act(K::MidiOutPort)});
  EXPECT_EQ(text("No file").colour, c::TEXT);  // the chip; the tile's state follows
  // Two slots on: both show Room.
  app().slots[1].in_use = true;
  still();
  EXPECT_EQ(std::count_if(texts.texts.begin(), texts.texts.end(), [](const PaintedText& p) { return p.text == "Room"; }), 2);
  EXPECT_EQ(click(bx + 187, t + 62 - 18), std::vector<Action>{act(K::UseRoom, 1)});
  // A slot on with defaults reads 0 dB.
  EXPECT_NE(texts.find("0 dB"), nullptr);
}

TEST_F(Screen, SummaryShrinksThenTooltip) {
  app().slots[1].in_use = true;
  app().slots[1].layer.level_db = 3;
  app().slots[1].layer.channels = 0b111;
  app().slots[1].layer.octave = -1;
  app().slots[1].layer.delay_ms = 20;
  still();
  const PaintedText& s = text("+3 dB, ch 1-3, -1 oct, +20 ms");
  EXPECT_GE(s.size, 10.0f);
  EXPECT_LE(s.size, 12.5f);
  app().slots[1].layer.channels = 0b1010101010101010;
  still();
  const PaintedText* longer = texts.containing("+3 dB, ch ");
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(longer->size, 10.0f);
  // Hovering it shows the whole text.
  const float w = (1584.0f - 150 - 32) / 4;
  frame(8 + (w + 8) + 230, 176 + 62 - 18, false);
  frame(8 + (w + 8) + 230, 176 + 62 - 18, false);
  EXPECT_TRUE(Headless::tooltip_shown());
}

TEST_F(Screen, HostLayout) {
  start(true);
  ASSERT_EQ(app().mode, player::OutputMode::Host);
  still();
  EXPECT_NE(texts.find("Preset"), nullptr);
  EXPECT_NE(texts.find("Fine"), nullptr);
  for (const char* gone : {"MIDI in", "OSC", "File", "Output", "Delay", "MIDI out", "Open MIDI\u2026", "Quit",
                           "\u25CF Record", "Render to audio"})
    EXPECT_EQ(texts.find(gone), nullptr) << gone;
  // Eleven buttons, from T+88.
  EXPECT_NEAR(cy(text("Help")), 101.0f - 1.0f, 1.5f);
  // Tiles from L to R: D's letter near R − w + 12.
  const float w = (1584.0f + 8 - 32) / 4;
  EXPECT_NEAR(text("D").left, 8 + 3 * (w + 8) + 12, 0.5f);
}

}  // namespace
}  // namespace fretverra::live::gui::testing
