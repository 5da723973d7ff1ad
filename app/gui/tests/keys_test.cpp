// The key handler: the shortcut table with no box open, standalone and in the plug-in, and the
// keys of each box.
#include "app/gui/keys.h"

#include <gtest/gtest.h>

#include "app/gui/tests/gui_app.h"
#include "app/live/labels.h"
#include "engine/params_table.h"

namespace fretverra::live::gui {
namespace {

using K = Action::Kind;
using testing::GuiApp;

// Wraps `key::character` so each table row can name a typed character directly.
constexpr Key ch(char32_t c) { return key::character(c); }

// One row of the shortcut table: a key with its modifier bits and the single action it must hand
// over, or none.
struct Row {
  Key k;
  std::uint8_t mods;
  std::optional<Action> want;  // none: no action
};

// Builds the failure message for a row: the low byte of the key and the bits from 32 up are
// printed separately, so a failing row can be found whether it is a named key or a character.
std::string describe(Key k, std::uint8_t mods) {
  return "key " + std::to_string(k & 0xFF) + " char " + std::to_string(k >> 32) + " mods " + std::to_string(mods);
}

// `key()` sends a key to the handler and `taken()` returns the actions it handed over; the loops
// below rely on `taken()` giving only what the last key produced.
class KeyHandler : public GuiApp {};

TEST_F(KeyHandler, ShortcutTableStandalone) {
  // Characters are tested as the keyboard delivers them, already shifted. Shift with '!', '@',
  // '"', '#', '£', '§' or '$' picks the copy slot from the digit key they share on different
  // layouts, while '"' or '§' without Shift does nothing. Page keys act only with Alt, whatever
  // other modifiers are held. The raw codes 11, 13 and 16 must stay silent.
  const Row rows[] = {
      {key::ENTER, 0, Action::of(K::PlayFromStart)},
      {key::PAGE_UP, 0, std::nullopt},
      {key::PAGE_DOWN, 0, std::nullopt},
      {key::PAGE_UP, ALT, Action::of(K::PreviousPreset)},
      {key::PAGE_DOWN, ALT, Action::of(K::NextPreset)},
      {key::PAGE_DOWN, ALT | CTRL, Action::of(K::NextPreset)},
      {key::PAGE_DOWN, ALT | CTRL | SHIFT, Action::of(K::NextPreset)},
      {key::function(1), 0, Action::of(K::Help)},
      {key::function(2), 0, Action::of(K::NextSliders)},
      {key::function(5), 0, Action::of(K::Play)},  // no file open: the chooser
      {key::function(6), 0, std::nullopt},         // nothing plays
      {ch(U' '), 0, Action::of(K::Play)},
      {ch(U'?'), SHIFT, Action::of(K::Help)},
      {ch(U'h'), 0, Action::of(K::Help)},
      {ch(U'p'), 0, Action::of(K::Presets)},
      {ch(U's'), 0, Action::of(K::SavePreset)},
      {ch(U'P'), SHIFT, Action::of(K::DeletePreset)},
      {ch(U'm'), 0, Action::of(K::MidiIn)},
      {ch(U'O'), SHIFT, Action::of(K::Output)},
      {ch(U'o'), 0, Action::of(K::OpenMidi)},
      {ch(U'a'), 0, Action::with_number(K::Selection, 0)},
      {ch(U'g'), 0, Action::with_number(K::Selection, 1)},
      {ch(U'n'), 0, Action::of(K::Files)},
      {ch(U'v'), 0, Action::of(K::Vary)},
      {ch(U'd'), 0, Action::of(K::Randomize)},
      {ch(U'u'), 0, Action::of(K::Undo)},
      {ch(U'b'), 0, Action::of(K::Mute)},
      {ch(U'f'), 0, Action::of(K::Fine)},
      {ch(U'r'), 0, Action::of(K::ResetSlider)},
      {ch(U'R'), SHIFT, Action::of(K::ResetSound)},
      {ch(U'r'), CTRL, Action::of(K::ResetAll)},
      {ch(U'x'), 0, Action::of(K::AllNotesOff)},
      {ch(U'w'), 0, Action::of(K::Render)},
      {ch(U'W'), SHIFT, Action::of(K::MakeVideo)},
      {ch(U'z'), 0, Action::of(K::Record)},
      {ch(U'c'), 0, Action::of(K::ClearStart)},
      {ch(U'q'), 0, std::nullopt},
      {ch(U'q'), CTRL, Action::of(K::Quit)},
      {ch(U','), 0, Action::jump(-5)},
      {ch(U'.'), 0, Action::jump(5)},
      {ch(U'-'), 0, Action::of(K::VolumeDown)},
      {ch(U'+'), SHIFT, Action::of(K::VolumeUp)},
      {ch(U'='), 0, Action::of(K::VolumeUp)},
      {ch(U'['), 0, Action::of(K::DelayShorter)},
      {ch(U']'), 0, Action::of(K::DelayLonger)},
      {ch(U'5'), 0, Action::of(K::MidiOut)},
      {ch(U'%'), SHIFT, Action::of(K::MidiOutPort)},
      {ch(U'1'), 0, Action::with_number(K::EditSlot, 0)},
      {ch(U'4'), 0, Action::with_number(K::EditSlot, 3)},
      {ch(U'3'), SHIFT, Action::with_number(K::CopyToSlot, 2)},
      {ch(U'!'), SHIFT, Action::with_number(K::CopyToSlot, 0)},
      {ch(U'@'), SHIFT, Action::with_number(K::CopyToSlot, 1)},
      {ch(U'"'), SHIFT, Action::with_number(K::CopyToSlot, 1)},
      {ch(U'"'), 0, std::nullopt},
      {ch(U'#'), SHIFT, Action::with_number(K::CopyToSlot, 2)},
      {ch(U'\u00A3'), SHIFT, Action::with_number(K::CopyToSlot, 2)},
      {ch(U'\u00A7'), SHIFT, Action::with_number(K::CopyToSlot, 2)},
      {ch(U'\u00A7'), 0, std::nullopt},
      {ch(U'$'), SHIFT, Action::with_number(K::CopyToSlot, 3)},
      {ch(U'k'), 0, Action::with_number(K::LayerSettings, 0)},
      {ch(U'l'), 0, Action::with_number(K::ToggleLayer, 0)},
      {ch(U'y'), 0, std::nullopt},
      {key::ESCAPE, 0, std::nullopt},
      {key::TAB, 0, std::nullopt},
      {11, 0, std::nullopt},
      {13, 0, std::nullopt},
      {16, 0, std::nullopt},
  };
  for (const Row& r : rows) {
    key(r.k, r.mods);
    const auto got = taken();
    if (r.want) {
      // ASSERT rather than EXPECT, so `got[0]` is never read from an empty result; a failure stops
      // the whole table.
      ASSERT_EQ(got.size(), 1u) << describe(r.k, r.mods);
      EXPECT_EQ(got[0], *r.want) << describe(r.k, r.mods);
    } else {
      EXPECT_TRUE(got.empty()) << describe(r.k, r.mods);
    }
    // No shortcut may end the program or open a box by itself: even Ctrl+Q only hands over a Quit
    // action.
    EXPECT_FALSE(app().exit) << describe(r.k, r.mods);
    EXPECT_FALSE(app().dialog) << describe(r.k, r.mods);
  }
}

TEST_F(KeyHandler, SlotKeysFollowTheEditedSlot) {
  // With slot index 2 being edited, 'k' and 'l' carry 2, where the table above, at the default,
  // gave 0.
  app().sound.edited = 2;
  key(ch(U'k'));
  key(ch(U'l'));
  const auto got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Action::with_number(K::LayerSettings, 2));
  EXPECT_EQ(got[1], Action::with_number(K::ToggleLayer, 2));
}

TEST_F(KeyHandler, QuitAtOnceStandaloneButNotInThePlugIn) {
  // Ctrl+Escape and Ctrl+C both quit. `exit` is reset on each pass so the Shared result of the
  // first key cannot make the second pass succeed.
  for (Key k : {key::ESCAPE, ch(U'c')}) {
    app().exit = false;
    app().mode = player::OutputMode::Host;
    key(k, CTRL);
    EXPECT_FALSE(app().exit);
    app().mode = player::OutputMode::Shared;
    key(k, CTRL);
    EXPECT_TRUE(app().exit);  // without asking, whatever is unsaved
  }
  // Neither way of quitting goes through an action.
  EXPECT_TRUE(taken().empty());
}

TEST_F(KeyHandler, HostHandsTheSameActionsAndTheApplicationBarsTheWindowOnes) {
  // In Host mode the handler still hands over Quit and Render; it is `host_barred` that refuses
  // them, while Vary passes.
  app().mode = player::OutputMode::Host;
  key(ch(U'q'), CTRL);
  key(ch(U'w'));
  key(ch(U'v'));
  const auto got = taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(host_barred(got[0].kind));
  EXPECT_TRUE(host_barred(got[1].kind));
  EXPECT_FALSE(host_barred(got[2].kind));
}

// Needs at least two shown knobs so the final UP moves off the last one. UP at 0 stays at 0, and
// `shown + 3` DOWNs stop at `shown - 1`.
TEST_F(KeyHandler, KnobSelectionStaysWithinTheShownKnobs) {
  const std::size_t shown = app().visible(app().sliders).size();
  ASSERT_GT(shown, 1u);
  key(key::UP);
  EXPECT_EQ(app().selected_knob, 0u);
  for (std::size_t i = 0; i < shown + 3; ++i) key(key::DOWN);
  EXPECT_EQ(app().selected_knob, shown - 1);
  key(key::UP);
  EXPECT_EQ(app().selected_knob, shown - 2);
}

TEST_F(KeyHandler, ArrowsMoveTheSelectedKnobByAShareOrAFineStep) {
  const auto knob = std::string(*app().selected());
  const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::find_row(knob)];
  // The knob starts mid-range, so a step either way stays inside the range and is not clamped.
  const double mid = (row.min + row.max) / 2;
  ASSERT_TRUE(app().sound.current_sound.set(knob, mid));
  key(key::RIGHT);
  const double coarse = app().sound.current_sound.get(knob) - mid;
  // A plain arrow moves about 5 % of the range: for a range of 0 to 100, 5 ± 1.1.
  EXPECT_NEAR(coarse, 0.05 * (row.max - row.min), 0.011 * (row.max - row.min));
  ASSERT_TRUE(app().sound.current_sound.set(knob, mid));
  key(key::RIGHT, SHIFT);
  const double fine = app().sound.current_sound.get(knob) - mid;
  EXPECT_GT(std::abs(fine), 0.0);
  EXPECT_LT(std::abs(fine), std::abs(coarse));
  ASSERT_TRUE(app().sound.current_sound.set(knob, mid));
  // With Fine on, a plain arrow takes the same fine step that Shift gave, here downwards.
  app().fine = true;
  key(key::LEFT);
  EXPECT_NEAR(app().sound.current_sound.get(knob) - mid, -fine, 1e-9);
}

TEST_F(KeyHandler, TildeOnAKnobWithoutACurveSaysWhichTakeOne) {
  app().sliders = 3;
  const auto keys = app().visible(3);
  const auto& curved = fretverra_core::params::CURVE_KNOBS;
  std::size_t plain = 0;
  while (std::find(curved.begin(), curved.end(), keys[plain]) != curved.end()) ++plain;
  app().selected_knob = plain;
  key(ch(U'~'), SHIFT);
  // The refusal opens no box and writes the list of curve knobs into the status line instead.
  EXPECT_FALSE(app().dialog);
  EXPECT_EQ(app().status, "This slider takes no curve along the keyboard. Those that do: " +
                              label("string_sustain") + ", " + label("string_hf") + ", " +
                              label("pluck_soft") + ", " + label("pluck_point") + ".");
  const auto it = std::find(keys.begin(), keys.end(), std::string_view("string_hf"));
  ASSERT_NE(it, keys.end());
  app().selected_knob = static_cast<std::size_t>(it - keys.begin());
  // On `string_hf`, a curve knob, the same key opens the curve box for it.
  key(ch(U'~'), SHIFT);
  ASSERT_TRUE(app().dialog);
  EXPECT_EQ(std::get<Dialog::Curve>(app().dialog->kind).knob, "string_hf");
}

TEST(ListMoves, HeadingsArePassedAndEndsFallBack) {
  using Rows = std::vector<std::pair<std::string, std::string>>;
  // Rows whose id starts with "heading:" are skipped by moves. Here the selectable rows are 1, 2
  // and 4.
  const Rows rows{{"heading:a", "A"}, {"1", "one"}, {"2", "two"}, {"heading:b", "B"},
                  {"3", "three"}, {"heading:c", "C"}};
  EXPECT_EQ(list_moved(rows, 1, -1), 1u);   // only a heading above: the first row
  EXPECT_EQ(list_moved(rows, 2, 1), 4u);    // past the heading
  EXPECT_EQ(list_moved(rows, 4, -1), 2u);
  EXPECT_EQ(list_moved(rows, 4, 1), 4u);    // only a heading below: the last row
  // A move larger than the list is clamped: 1 + 10 ends at the last selectable row, 4.
  EXPECT_EQ(list_moved(rows, 1, 10), 4u);   // Page Down near the end stops at the last row
  EXPECT_EQ(list_moved(rows, 4, -10), 1u);
  // `list_end` gives the first selectable row (1) or the last (4), whatever the current one.
  EXPECT_EQ(list_end(rows, 2, false), 1u);
  EXPECT_EQ(list_end(rows, 2, true), 4u);
  const Rows headings{{"heading:a", "A"}, {"heading:b", "B"}};
  // With nothing selectable, the current index is kept as it is; an empty list gives 0.
  EXPECT_EQ(list_moved(headings, 0, 1), 0u);
  EXPECT_EQ(list_end(headings, 1, true), 1u);
  EXPECT_EQ(list_moved(Rows{}, 0, 1), 0u);
}

TEST(CurveKeys, StepFollowsTheRange) {
  struct Case {
    double range;
    bool fine;
    double want;
  } cases[] = {{1, false, 0.05}, {1, true, 0.01}, {30, false, 0.5}, {30, true, 0.1},
               {24, true, 0.1},  {2000, true, 10}, {0.5, true, 0.01}, {100, true, 1}};
  for (const auto& c : cases) EXPECT_NEAR(curve_key_step(c.range, c.fine), c.want, 1e-12) << c.range;
}

TEST_F(KeyHandler, ChoiceListKeys) {
  // Index 1 is selected, with headings at 0 and 3.
  app().dialog = Dialog{Dialog::Choose{1, "Pick", {{"heading:x", "X"}, {"a", "alpha"}, {"b", "beta"}, {"heading:y", "Y"}, {"c", "gamma"}}, Pick{Pick::Kind::Reverb, 0}}};
  auto selected = [&] { return std::get<Dialog::Choose>(app().dialog->kind).selected; };
  // UP has only a heading above, so it stays at 1. Two DOWNs go to 2, then skip heading 3 to reach
  // 4.
  key(key::UP);
  EXPECT_EQ(selected(), 1u);
  key(key::DOWN);
  key(key::DOWN);
  EXPECT_EQ(selected(), 4u);
  key(key::HOME);
  EXPECT_EQ(selected(), 1u);
  key(key::END);
  EXPECT_EQ(selected(), 4u);
  key(key::PAGE_UP);
  EXPECT_EQ(selected(), 1u);
  // Enter and Space both confirm; the box is not closed here, only Ok or Cancel is handed over.
  key(key::ENTER);
  key(ch(U' '));
  key(key::ESCAPE);
  const auto got = taken();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], Action::of(K::Ok));
  EXPECT_EQ(got[1], Action::of(K::Ok));
  EXPECT_EQ(got[2], Action::of(K::Cancel));
  key(ch(U'p'));  // a letter goes to the list, never to the shortcuts
  EXPECT_TRUE(taken().empty());
}

TEST_F(KeyHandler, HelpBoxTakesOnlyAForAbout) {
  // The Help box takes no shortcuts: 'p' and Shift+A give nothing, and only lowercase 'a' gives
  // About.
  app().dialog = Dialog{Dialog::Choose{0, "Help", {}, Pick{Pick::Kind::Help, 0}}};
  key(ch(U'p'));
  key(ch(U'A'), SHIFT);
  EXPECT_TRUE(taken().empty());
  key(ch(U'a'));
  key(key::ESCAPE);
  const auto got = taken();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], Action::of(K::About));
  EXPECT_EQ(got[1], Action::of(K::Cancel));
}

TEST_F(KeyHandler, NameEntryCaretCountsCharacters) {
  // The caret counts characters, not UTF-8 bytes: "été" is 5 bytes, and caret 2 sits between 't'
  // and the last 'é'.
  app().dialog = Dialog{Dialog::Save{2, std::nullopt, "Save preset", "\u00E9t\u00E9"}};  // "été"
  auto entry = [&] { return std::get<Dialog::Save>(app().dialog->kind); };
  key(ch(U'\u00DF'));  // ß between t and é
  EXPECT_EQ(entry().name, "\u00E9t\u00DF\u00E9");
  EXPECT_EQ(entry().cursor, 3u);
  key(key::END);
  key(key::DEL);  // at the end: nothing
  EXPECT_EQ(entry().name, "\u00E9t\u00DF\u00E9");
  key(key::HOME);
  key(key::BACKSPACE);  // at the start: nothing
  EXPECT_EQ(entry().name, "\u00E9t\u00DF\u00E9");
  key(ch(U'x'));
  EXPECT_EQ(entry().name, "x\u00E9t\u00DF\u00E9");
  key(key::RIGHT);
  // The caret is at 2 after 'x' and 'é', so Del removes 't' and Backspace then removes 'é',
  // leaving the caret at 1.
  key(key::DEL);
  EXPECT_EQ(entry().name, "x\u00E9\u00DF\u00E9");
  key(key::BACKSPACE);
  EXPECT_EQ(entry().name, "x\u00DF\u00E9");
  EXPECT_EQ(entry().cursor, 1u);
  key(ch(U'\x7F'));
  key(ch(U'\u0085'));  // control characters stay out
  EXPECT_EQ(entry().name, "x\u00DF\u00E9");
  // A caret of 40 in a 2-character name is first clamped to 2, so LEFT gives 1.
  app().dialog = Dialog{Dialog::Save{40, std::nullopt, "Save preset", "ab"}};
  key(key::LEFT);  // a caret past the end comes to the end first
  EXPECT_EQ(entry().cursor, 1u);
  key(key::ENTER);
  EXPECT_EQ(taken(), std::vector<Action>{Action::of(K::Ok)});
  key(key::ESCAPE);
  // In the plain name entry, Escape closes the box itself rather than handing over Cancel.
  EXPECT_FALSE(app().dialog);
}

TEST_F(KeyHandler, NameEntryOverwriteQuestion) {
  // An existing name is set, so the box is asking whether to overwrite. Typing does not edit the
  // name, and Escape hands over Cancel instead of closing.
  app().dialog = Dialog{Dialog::Save{2, std::string("Mine"), "Save preset", "Mine"}};
  key(ch(U'x'));
  EXPECT_EQ(std::get<Dialog::Save>(app().dialog->kind).name, "Mine");
  key(key::ENTER);
  key(key::ESCAPE);
  EXPECT_EQ(taken(), (std::vector<Action>{Action::of(K::Ok), Action::of(K::Cancel)}));
  EXPECT_TRUE(app().dialog);  // the close action (the application) goes back to editing
}

TEST_F(KeyHandler, LayerDialogRowsAndCaret) {
  // The Layer box opens on slot 1 at row 0, column 0. UP at row 0 stays there, and ten DOWNs stop
  // at row 6.
  app().dialog = Dialog{Dialog::Layer{1, 0, 0}};
  auto box = [&] { return std::get<Dialog::Layer>(app().dialog->kind); };
  key(key::UP);
  EXPECT_EQ(box().row, 0u);
  key(key::RIGHT);  // row 0: on or off
  for (int i = 0; i < 10; ++i) key(key::DOWN);
  EXPECT_EQ(box().row, 6u);
  // At row 6, LEFT at column 0 stays at 0, and two RIGHTs reach column 2.
  key(key::LEFT);
  EXPECT_EQ(box().column, 0u);
  key(key::RIGHT);
  key(key::RIGHT);
  EXPECT_EQ(box().column, 2u);
  key(key::ENTER);  // channel 8 × 1 + 2
  key(key::UP);
  key(key::UP);
  key(ch(U' '));  // row 4: all channels
  key(key::UP);
  key(key::LEFT);  // row 3: delay down
  key(ch(U'l'));
  auto got = taken();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], Action::with_number(K::ToggleLayer, 1));
  EXPECT_EQ(got[1], Action::layer_step(1, LayerEdit{LayerEdit::Kind::Channel, 10}));
  EXPECT_EQ(got[2], Action::layer_step(1, LayerEdit{LayerEdit::Kind::AllChannels, 0}));
  EXPECT_EQ(got[3], Action::layer_step(1, LayerEdit{LayerEdit::Kind::Delay, -1}));
  EXPECT_EQ(got[4], Action::with_number(K::ToggleLayer, 1));
  // A digit switches the box to that slot (index 2) and keeps the row.
  key(ch(U'3'));
  EXPECT_EQ(box().slot, 2u);
  EXPECT_EQ(box().row, 3u);
  key(key::ENTER);  // Enter on rows 1 to 3 closes
  EXPECT_FALSE(app().dialog);
  // Escape, 'k' and 'q' each close the box without an action.
  for (Key k : {key::ESCAPE, ch(U'k'), ch(U'q')}) {
    app().dialog = Dialog{Dialog::Layer{0, 2, 0}};
    key(k);
    EXPECT_FALSE(app().dialog);
  }
  EXPECT_TRUE(taken().empty());
}

TEST_F(KeyHandler, CurveDialogSteps) {
  // The curve box opens on bar 3. Nine RIGHTs stop at bar 7, the last one.
  app().open_curve("pluck_point");
  ASSERT_TRUE(app().dialog);
  const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::find_row("pluck_point")];
  const double value = app().sound.current_sound.get("pluck_point");
  auto bars = [&] { return app().curve_values("pluck_point"); };
  auto bar = [&] { return std::get<Dialog::Curve>(app().dialog->kind).bar; };
  EXPECT_EQ(bar(), 3u);
  for (int i = 0; i < 9; ++i) key(key::RIGHT);
  EXPECT_EQ(bar(), 7u);
  key(key::UP);
  const double coarse = curve_key_step(row.max - row.min, false);
  // Guards against the coarse step being clamped at the maximum, which would hide a wrong step.
  ASSERT_LE(value + coarse, row.max);
  EXPECT_NEAR(bars()[7] - value, coarse, 1e-9);
  key(key::DOWN, SHIFT);
  // Shift+DOWN takes off a fifth of the coarse step.
  EXPECT_NEAR(bars()[7] - value, coarse - coarse / 5, 1e-9);
  key(ch(U'f'));
  key(key::BACKSPACE);
  // 'f' and Backspace both flatten the curve, each by an action.
  EXPECT_EQ(taken(), (std::vector<Action>{Action::of(K::CurveFlat), Action::of(K::CurveFlat)}));
  key(key::ESCAPE);  // back as it was
  EXPECT_FALSE(app().dialog);
  // Escape puts bar 7 back to the value from before the box opened.
  EXPECT_NEAR(bars()[7], value, 1e-12);
}

TEST_F(KeyHandler, SmallBoxes) {
  // About closes on Enter. For Ask, Enter hands over Ok and Escape closes. For Finished, Enter
  // leaves the box open and only Escape closes it.
  app().dialog = Dialog{Dialog::About{}};
  key(key::ENTER);
  EXPECT_FALSE(app().dialog);
  app().dialog = Dialog{Dialog::Ask{"Delete", Then{Then::Quit{}}, "Sure?"}};
  key(key::ENTER);
  EXPECT_EQ(taken(), std::vector<Action>{Action::of(K::Ok)});
  key(key::ESCAPE);
  EXPECT_FALSE(app().dialog);
  app().dialog = Dialog{Dialog::Finished{"/tmp/x.wav", ""}};
  key(key::ENTER);
  EXPECT_TRUE(app().dialog);
  key(key::ESCAPE);
  EXPECT_FALSE(app().dialog);
  app().dialog = Dialog{Dialog::Compare{}};
  // In the Compare box, Tab switches sides and Space plays.
  key(key::TAB);
  key(ch(U' '));
  EXPECT_EQ(taken(), (std::vector<Action>{Action::of(K::CompareSwitch), Action::of(K::Play)}));
}

}  // namespace
}  // namespace fretverra::live::gui
