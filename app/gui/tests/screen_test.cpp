// The main screen over a silent application: which call or action each control makes, and
// what the frame paints (read from the text record).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/gui/screen_parts.h"
#include "app/gui/tests/screen_fixture.h"
#include "app/live/knob_values.h"
#include "app/live/labels.h"
#include "app/product.h"
#include "engine/params.h"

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
  EXPECT_NE(texts.find(app().sound.preset_id), nullptr);
  EXPECT_NE(texts.find(player::mode_name(app().mode)), nullptr);
  EXPECT_NE(texts.find(screen::fixed(app().delay * 1000, 0) + " ms"), nullptr);

  // A changed sound: " *" after the name.
  app().sound.current_sound.values[0] += 0.25;
  still();
  EXPECT_NE(texts.find(app().sound.preset_id + " *"), nullptr);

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
  const PaintedText preset = text(app().sound.preset_id + " *");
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
  app().rec.file_level = fretverra_core::loudness::FileLevel::Lufs(-20);
  app().rec.ring_out = false;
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
  app().rec.file_level = fretverra_core::loudness::FileLevel::Engine();
  app().rec.ring_out = true;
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
  app().sound.slots[1].in_use = true;
  still();
  EXPECT_EQ(std::count_if(texts.texts.begin(), texts.texts.end(), [](const PaintedText& p) { return p.text == "Room"; }), 2);
  EXPECT_EQ(click(bx + 187, t + 62 - 18), std::vector<Action>{act(K::UseRoom, 1)});
  // A slot on with defaults reads 0 dB.
  EXPECT_NE(texts.find("0 dB"), nullptr);
}

TEST_F(Screen, SummaryShrinksThenTooltip) {
  app().sound.slots[1].in_use = true;
  app().sound.slots[1].layer.level_db = 3;
  app().sound.slots[1].layer.channels = 0b111;
  app().sound.slots[1].layer.octave = -1;
  app().sound.slots[1].layer.delay_ms = 20;
  still();
  const PaintedText& s = text("+3 dB, ch 1-3, -1 oct, +20 ms");
  EXPECT_GE(s.size, 10.0f);
  EXPECT_LE(s.size, 12.5f);
  app().sound.slots[1].layer.channels = 0b1010101010101010;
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

namespace fretverra::live::gui::testing {
namespace {

using K = Action::Kind;
namespace c = screen::colour;
using fretverra_core::midi::EventKind;

// The events a keyboard take recorded while `run` ran.
template <class F>
std::vector<EventKind> played(App& app, F run) {
  app.player->take->start();
  run();
  std::vector<EventKind> out;
  if (auto list = app.player->take->take())
    for (const auto& p : *list) out.push_back(p.event);
  return out;
}

TEST_F(Screen, AmpPanelThreeByFiveAndTheWheel) {
  app().set_sliders(3);
  still();
  // w4 = (1584 − 24) / 4; column width (3·w4 + 16 − 12 − 32) / 3; rows from y + 24.
  const float w4 = 390, cw = (3 * w4 + 16 - 12 - 32) / 3, top = 246 + 220 + 24 + 24;
  struct Case {
    const char* key;
    int column, row;
  } cases[] = {{"amp_on", 0, 0}, {"amp_master", 0, 3}, {"amp_middle", 1, 1}, {"amp_di", 2, 4}};
  for (const auto& k : cases) {
    const PaintedText* t = nullptr;
    for (const auto& p : texts.texts)
      if (p.text == label(k.key) && std::abs(p.left - (8 + 6 + k.column * (cw + 16) + 4)) < 0.5f) t = &p;
    ASSERT_NE(t, nullptr) << k.key;
    EXPECT_NEAR(cy(*t), top + k.row * 18 + 9, 1.0f) << k.key;
  }
  // Three notches over amp_gain (column 0, row 2): three 2 % steps; with Shift three fine steps.
  const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::Params::index("amp_gain")];
  ASSERT_TRUE(app().sound.current_sound.set("amp_gain", row.min + 0.5 * (row.max - row.min)));
  const double before = app().sound.current_sound.get("amp_gain");
  wheel(8 + 6 + 60, top + 2 * 18 + 9, 3);
  EXPECT_EQ(app().selected(), std::optional<std::string_view>("amp_gain"));
  EXPECT_NEAR(app().sound.current_sound.get("amp_gain") - before, 0.06 * (row.max - row.min),
              1e-3 * (row.max - row.min));
  const double mid = app().sound.current_sound.get("amp_gain");
  wheel(8 + 6 + 60, top + 2 * 18 + 9, 3, SHIFT);
  EXPECT_NEAR(app().sound.current_sound.get("amp_gain") - mid, 3 * fine_step(row), 1e-9);
}

TEST_F(Screen, SliderDragAndCurvedSlidersIgnoreIt) {
  app().set_sliders(3);
  still();
  // Pluck is the first group: its first row is pluck_point, a curve knob.
  const float gw = (1584 - 8 * 5) / 6.0f, right = 8 + gw - 6, y = 246 + 24 + 24 + 9;
  EXPECT_NE(texts.find(label("pluck_point")), nullptr);
  const float t0 = 8 + 6 + 126, t1 = right - 86;
  const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::Params::index("pluck_point")];
  click(t1 + 4, y);  // past the end of the track
  EXPECT_NEAR(app().sound.current_sound.get("pluck_point"), row.max, 1e-9);
  click(t0, y);
  EXPECT_NEAR(app().sound.current_sound.get("pluck_point"), row.min, 1e-3 * (row.max - row.min));
  // With a curve the slider ignores presses and the wheel; a click opens the curve box.
  verra::Bars bars{};
  bars[0] = 0.1 * (row.max - row.min);
  ASSERT_TRUE(app().sound.current_sound.set_curve("pluck_point", bars));
  const double v = app().sound.current_sound.get("pluck_point");
  wheel(t0 + 20, y, 3);
  EXPECT_EQ(app().sound.current_sound.get("pluck_point"), v);
  click(t0 + 20, y);
  EXPECT_EQ(app().sound.current_sound.get("pluck_point"), v);
  click(right - 13, y);  // the curve button (the track has no length in a column this narrow)
  ASSERT_TRUE(app().dialog);
  EXPECT_TRUE(std::holds_alternative<Dialog::Curve>(app().dialog->kind));
}

TEST_F(Screen, NarrowColumnIgnoresPresses) {
  // A column under 212 points: the track has no length and a press writes nothing.
  ImGuiIO& io = ImGui::GetIO();
  (void)io;
  app().set_sliders(2);
  still();
  const double before = app().sound.current_sound.get("gain");
  seen_.clear();
  ImGui::NewFrame();
  ImGui::Begin("narrow");
  screen::panel_in_columns(*gui_, Rect{0, 0, 200, 176}, "Reverb & output", std::nullopt, screen::panel_keys("Reverb & output"), 1);
  ImGui::End();
  ImGui::Render();
  EXPECT_EQ(app().sound.current_sound.get("gain"), before);
  EXPECT_FALSE(std::isnan(app().sound.current_sound.get("gain")));
}

// The EQ plot in the Mix & touch view: the bottom row from B − 318, EQ the third panel.
struct Plot {
  float x0 = 8 + 2 * 398 + 34, y0 = 674 + 28, x1 = 8 + 2 * 398 + 390 - 14, y1 = 850 - 50;
  float mid() const { return (y0 + y1) / 2; }
};

TEST_F(Screen, EqualiserDragAndWheel) {
  app().set_sliders(2);
  still();
  const Plot p;
  const std::size_t undo = app().sound.undo.size();
  frame(p.x0 + 5, p.mid(), false);
  frame(p.x0 + 5, p.mid(), true);
  frame(p.x0 + 5, p.y0 - 60, true);     // above the plot
  frame(p.x1 + 80, p.y1 + 60, true);    // right of and below it: the last band
  frame(p.x1 + 80, p.y1 + 60, false);
  EXPECT_EQ(app().sound.current_sound.get("eq_63"), 12.0);
  EXPECT_EQ(app().sound.current_sound.get("eq_8k"), -12.0);
  EXPECT_EQ(app().sound.undo.size(), undo + 1);  // one press, one undo step
  EXPECT_EQ(app().selected(), std::optional<std::string_view>("eq_8k"));
  still();
  EXPECT_NE(texts.find("8 kHz  -12.0 dB"), nullptr);
  EXPECT_NE(texts.find("+0"), nullptr);

  app().set_knob_to("eq_125", 1.0, false);
  const float band = (p.x1 - p.x0) / 8;
  wheel(p.x0 + band * 1.5f, p.mid(), 3);
  EXPECT_DOUBLE_EQ(app().sound.current_sound.get("eq_125"), 2.5);
  app().set_knob_to("eq_125", 1.0, false);
  wheel(p.x0 + band * 1.5f, p.mid(), 3, SHIFT);
  EXPECT_DOUBLE_EQ(app().sound.current_sound.get("eq_125"), 1.3);
  EXPECT_EQ(app().sound.undo.size(), undo + 1);  // the wheel pushes none
  // Flat: one action.
  still();
  const PaintedText flat = text("Flat");
  EXPECT_EQ(flat.colour, c::TEXT);
  EXPECT_EQ(click(cx(flat), cy(flat)), std::vector<Action>{act(K::EqFlat)});
  // The band levels of the composer.
  app().player->stats->channel_levels[1].store(-3.0f);
  app().player->stats->channel_levels[9].store(1.5f);
  still();
  EXPECT_NE(texts.find("Band level from ScoreVerra: channel 2 -3.0 dB, channel 10 +1.5 dB"), nullptr);
}

TEST_F(Screen, EqCaptionWithoutABandSelected) {
  app().set_sliders(2);
  app().selected_knob = 0;  // reverb_amount
  still();
  EXPECT_EQ(text("Drag the bars \u00b7 wheel: \u00bd dB").colour, c::DIM);
  EXPECT_EQ(text("Flat").colour, c::DIM);
}

// The velocity curve graph in the Mix & touch view.
struct Graph {
  float s = 142, gx0 = 8 + 398 + 10, gy1 = 674 + 26 + 142;
  ImVec2 handle(int k, int out) const {
    return ImVec2(gx0 + k / 8.0f * s, gy1 - (out - 1) / 126.0f * s);
  }
};

TEST_F(Screen, VelocityHandles) {
  app().set_sliders(2);
  touch::Touch light;
  light.shape = touch::Shape::Light;
  app().set_touch(light);
  still();
  const Graph g;
  const int in3 = static_cast<int>(std::round(1 + 126 * 3 / 8.0));
  const int out3 = std::clamp(static_cast<int>(std::round(1 + 126 * light.curve((in3 - 1) / 126.0))), 1, 127);
  const ImVec2 h = g.handle(3, out3);
  frame(h.x, h.y, false);
  frame(h.x, h.y, true);
  frame(h.x, h.y - 20, true);
  frame(h.x, h.y - 20, false);
  const touch::Touch& t = app().touch;
  EXPECT_EQ(t.shape, touch::Shape::Custom);
  const auto drawn = light.as_drawn();
  for (std::size_t i = 0; i < 8; ++i)
    if (i != 2) {
      EXPECT_DOUBLE_EQ(t.points[i], drawn[i]) << i;  // no jumps
    }
  EXPECT_GT(t.points[2], drawn[2]);
  still();
  EXPECT_NE(texts.find("Custom"), nullptr);
  EXPECT_NE(texts.find("Reset"), nullptr);

  // Fixed with softest = loudest = 40: a drawn point goes to 1.0 whatever the height.
  touch::Touch fixed;
  fixed.shape = touch::Shape::Fixed;
  fixed.softest = 40;
  fixed.loudest = 40;
  app().set_touch(fixed);
  still();
  const ImVec2 h5 = g.handle(5, 40);
  frame(h5.x, h5.y, false);
  frame(h5.x, h5.y, true);
  frame(h5.x, h5.y + 30, true);
  frame(h5.x, h5.y + 30, false);
  EXPECT_EQ(app().touch.shape, touch::Shape::Custom);
  for (double v : app().touch.points) EXPECT_EQ(v, 1.0);
  // No Softest handle with Fixed: its place at (gx0, height of 40) is handle 0's no more.
}

TEST_F(Screen, LastNoteAndDeviceLine) {
  app().set_sliders(2);
  still();
  EXPECT_NE(texts.find("Play a key to test."), nullptr);
  EXPECT_NE(texts.find("Keyboard: none chosen"), nullptr);
  app().player->velocity->last_touch.store((1u << 16) | (64u << 8) | 80u);
  still();
  EXPECT_EQ(text("Last note: 64 in, 80 out").colour, c::BLUE);
}

TEST_F(Screen, KeyboardVelocitiesAndADrag) {
  still();
  // Keys of 28 points from x = 9; white key 2 is C1 (24).
  auto events = played(app(), [&] {
    click(72, 904);  // the top of C1
    // Its bottom edge, entered by a drag from D1.
    frame(107, 960, false);
    frame(107, 960, true);
    frame(79, 988, true);
    frame(79, 988, false);
    click(93, 956);  // the bottom of the black C#1
  });
  std::vector<EventKind> ons;
  for (const auto& e : events)
    if (e.tag() == fretverra_core::midi::Tag::NoteOn) ons.push_back(e);
  ASSERT_EQ(ons.size(), 4u);
  EXPECT_EQ(ons[0], EventKind::NoteOn(24, 4));
  EXPECT_EQ(ons[1].key(), 26);
  EXPECT_EQ(ons[2], EventKind::NoteOn(24, 120));
  EXPECT_EQ(ons[3], EventKind::NoteOn(25, 120));
  EXPECT_FALSE(app().keyboard.held_key);

  // A drag over three white keys, two frames on each, plays each once.
  events = played(app(), [&] {
    for (float x : {300.0f, 300.0f, 328.0f, 328.0f, 356.0f, 356.0f}) frame(x, 980, true);
    frame(356, 980, false);
  });
  ons.clear();
  for (const auto& e : events)
    if (e.tag() == fretverra_core::midi::Tag::NoteOn) ons.push_back(e);
  ASSERT_EQ(ons.size(), 3u);
  EXPECT_LT(ons[0].key(), ons[1].key());
  EXPECT_LT(ons[1].key(), ons[2].key());
  EXPECT_FALSE(app().keyboard.held_key);
  EXPECT_FALSE(gui_->key_held_by_mouse);
}

TEST_F(Screen, PedalBarValuesAndForcedResend) {
  still();
  const float px = 1465 + 14, y = 918;
  auto sustain = [](const std::vector<EventKind>& events) {
    std::vector<int> out;
    for (const auto& e : events)
      if (e.tag() == fretverra_core::midi::Tag::Sustain) out.push_back(e.bytes[1]);
    return out;
  };
  EXPECT_EQ(sustain(played(app(), [&] { click(px + 56, y); })), std::vector<int>{64});
  EXPECT_EQ(sustain(played(app(), [&] { click(px + 56, y); })), std::vector<int>{64});  // sent again
  EXPECT_EQ(sustain(played(app(), [&] { click(px + 2, y); })), std::vector<int>{0});
  EXPECT_EQ(sustain(played(app(), [&] {
              frame(px + 100, y, false);
              frame(px + 100, y, true);
              for (int i = 0; i < 4; ++i) frame(px + 140, y, true);  // past the end, held still: once
              frame(px + 140, y, false);
            })),
            (std::vector<int>{113, 127}));
  // The hint line explains the pedal while the pointer is on it.
  frame(px + 20, y, false);
  frame(px + 20, y, false);
  EXPECT_NE(texts.containing("Let ring (the sustain pedal)"), nullptr);
}

TEST_F(Screen, HintLineNumbers) {
  app().set_sliders(2);
  const auto keys = app().visible(2);
  const auto at = std::find(keys.begin(), keys.end(), "tuning");
  ASSERT_NE(at, keys.end());
  app().selected_knob = static_cast<std::size_t>(at - keys.begin());
  still();
  const PaintedText* hint = texts.containing("[415 .. 466], in the preset ");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->colour, c::DIM);
  EXPECT_EQ(hint->text.find("changed, not saved"), std::string::npos);
  app().set_knob_to("tuning", 442, false);
  still();
  EXPECT_NE(texts.containing("  \u00b7  * = changed, not saved"), nullptr);
  // Hidden shows no knob: the line stays empty.
  app().set_sliders(1);
  still();
  EXPECT_EQ(texts.containing("in the preset"), nullptr);
}

TEST_F(Screen, TakeRowAndStatus) {
  still();
  const PaintedText rec = text("\u25CF Rec");
  EXPECT_EQ(click(cx(rec), cy(rec)), std::vector<Action>{act(K::TakeRecord)});
  const PaintedText play = text("\u25B6 Play");
  EXPECT_EQ(play.colour, c::DIM);
  EXPECT_EQ(click(cx(play), cy(play)), std::vector<Action>{act(K::TakePlay)});
  const PaintedText loop = text("Loop");
  EXPECT_EQ(click(cx(loop), cy(loop)), std::vector<Action>{act(K::TakeLoop)});
  keytake::Take take;
  take.entries = {{0.0, EventKind::NoteOn(60, 90)}, {0.5, EventKind::NoteOff(60)}};
  take.length = 0.8;
  app().keyboard.key_take = std::make_shared<const keytake::Take>(take);
  app().status = std::string(300, 'x');
  still();
  EXPECT_NE(texts.find("1 note, 0.8 s"), nullptr);
  const PaintedText* cut = texts.containing("xxx");
  ASSERT_NE(cut, nullptr);
  const PaintedText status = *cut;
  EXPECT_EQ(status.colour, c::ACCENT);
  frame(status.left + 20, cy(status), false);
  frame(status.left + 20, cy(status), false);
  EXPECT_TRUE(Headless::tooltip_shown());
}

TEST_F(Screen, SavedVideoAndVideoProgress) {
  // The saved video's button shows while the status line still announces it.
  app().video.saved_video = video::hand::Saved{"/music/song.mp4", "Saved song.mp4."};
  app().status = "Saved song.mp4.";
  still();
  const PaintedText show = text("Open in the file manager");
  EXPECT_EQ(click(cx(show), cy(show)), std::vector<Action>{act(K::ShowVideo)});
  app().status = "Something else.";
  still();
  EXPECT_EQ(texts.find("Open in the file manager"), nullptr);

  // A running video job names its progress on the video button.
  app().video.video_job = video::hand::Running::start(
      video::make::Job{}, std::nullopt,
      [](const video::make::Job&, video::make::Progress& progress) -> verra::Result<video::make::Made> {
        progress.per_mille = 427;
        while (!progress.cancel.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return verra::err(std::string(video::make::CANCELLED));
      });
  while (app().video.video_job->progress->per_mille.load() != 427)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  still();
  EXPECT_NE(texts.find("Making video 42%\u2026"), nullptr);
  app().video.video_job.reset();
}

TEST_F(Screen, TransportWithoutAFile) {
  still();
  const PaintedText play = text("\u25B6  Play");
  EXPECT_EQ(play.colour, c::DIM);
  EXPECT_EQ(click(cx(play), cy(play)), std::vector<Action>{act(K::Play)});
  EXPECT_NE(texts.containing("no file: File at the top"), nullptr);
  const PaintedText render = text("Render to audio");
  EXPECT_EQ(click(cx(render), cy(render)), std::vector<Action>{act(K::Render)});
  const PaintedText video = text("Make video\u2026");
  EXPECT_EQ(click(cx(video), cy(video)), std::vector<Action>{act(K::MakeVideo)});
}

TEST_F(Screen, TitleCardAndSelections) {
  app().set_sliders(1);
  app().open_preset("builtin:default");
  still();
  // The product picture decodes in the real program; a store that refuses gives the card.
  EXPECT_NE(texts.find("Amplifier"), nullptr);
  EXPECT_NE(texts.find("Space"), nullptr);
  const auto [space, amp] = app().selections();
  const PaintedText sp = text(space);
  EXPECT_EQ(sp.colour, c::SPACE_BLUE);
  EXPECT_EQ(click(cx(sp), cy(sp)), std::vector<Action>{act(K::Selection, 0)});
}

TEST_F(Screen, DialogOpenDisablesAllButTheKeysOverCompare) {
  still();
  // A click on the screen under a box makes no action of the screen (the box's backdrop may
  // answer it).
  const auto no_fine = [](const std::vector<Action>& seen) {
    return std::none_of(seen.begin(), seen.end(),
                        [](const Action& a) { return a.kind == K::Fine; });
  };
  app().dialog = Dialog{Dialog::About{}};
  const PaintedText fine = text("Fine");
  EXPECT_TRUE(no_fine(click(cx(fine), cy(fine))));
  app().dialog = Dialog{Dialog::About{}};
  auto events = played(app(), [&] { click(79, 980); });
  EXPECT_TRUE(events.empty());
  // Under the Compare box the keys stay live, each key played once; the buttons do not.
  app().dialog = Dialog{Dialog::Compare{}};
  EXPECT_TRUE(no_fine(click(cx(fine), cy(fine))));
  events = played(app(), [&] { click(79, 980); });
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].tag(), fretverra_core::midi::Tag::NoteOn);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const auto& e) { return e.tag() == fretverra_core::midi::Tag::NoteOn; }),
            1);
  app().dialog.reset();
}

}  // namespace
}  // namespace fretverra::live::gui::testing

namespace fretverra::live::gui::testing {
namespace {

TEST_F(Screen, TimelineSetsTheStartPoint) {
  FilePlay file;
  file.path = "/music/song.mid";
  file.length = 65.3;
  file.profile[10] = 1.0f;
  app().files.file_play = std::move(file);
  app().files.midi_file = "/music/song.mid";
  still();
  EXPECT_NE(texts.find("song.mid"), nullptr);
  EXPECT_NE(texts.find("0:00.0 / 1:05.3"), nullptr);
  EXPECT_NE(texts.find("no start point"), nullptr);
  const float x1 = 8 + 456, x2 = 1592 - 356, y = 100;
  click(x1 + 1, y);  // left of the inner bar
  ASSERT_TRUE(app().files.file_play->start_point);
  EXPECT_EQ(*app().files.file_play->start_point, 0.0);
  click(x2 - 1, y);  // past its right end
  EXPECT_EQ(*app().files.file_play->start_point, 65.3);
  still();
  EXPECT_NE(texts.find("start point 1:05.3"), nullptr);
  // A file of length 0 still draws, with nothing divided by zero.
  app().files.file_play->length = 0;
  app().files.file_play->start_point = 0.0;
  still();
  EXPECT_NE(texts.find("0:00.0 / 0:00.0"), nullptr);
  click(x1 + 200, y);
  EXPECT_EQ(*app().files.file_play->start_point, 0.0);
  app().files.file_play.reset();
  app().files.midi_file.reset();
}

}  // namespace
}  // namespace fretverra::live::gui::testing

namespace fretverra::live::gui::testing {
namespace {

// Whether the last frame painted anything in the colour.
bool painted(ImU32 colour) {
  const ImDrawData* d = ImGui::GetDrawData();
  for (int i = 0; d && i < d->CmdListsCount; ++i)
    for (const auto& v : d->CmdLists[i]->VtxBuffer)
      if (v.col == colour) return true;
  return false;
}

TEST_F(Screen, AKeyLightsWhileHeldAndDarkensAtRelease) {
  still();
  EXPECT_FALSE(painted(screen::colour::LIT));
  frame(79, 980, false);
  frame(79, 980, true);
  EXPECT_TRUE(painted(screen::colour::LIT));  // lit before the player reports it
  frame(79, 980, false);
  // Released: dark at once, though its release is not heard yet.
  EXPECT_FALSE(painted(screen::colour::LIT));
}

}  // namespace
}  // namespace fretverra::live::gui::testing
