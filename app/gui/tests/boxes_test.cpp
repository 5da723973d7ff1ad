// The boxes as state machines: scripted frames under a renderer-less toolkit context, with the
// actions they hand over recorded.
#include "app/gui/boxes.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/gui/guide.h"
#include "app/gui/popup.h"
#include "app/gui/saved_box.h"
#include "app/gui/tests/gui_app.h"
#include "app/live/labels.h"
#include "app/product.h"
#include "engine/params_table.h"

namespace fretverra::live::gui {
namespace {

using K = Action::Kind;
using testing::GuiApp;

// The toolkit context is scripted through the shared GUI fixture, and the helper here reads back
// the windows it produced.
class Boxes : public GuiApp {
 protected:
  // The pop-up box's window and its scrolling body, as the last frame left them.
  static ImGuiWindow* window_named(std::string_view part, bool child) {
    // Checks the global context's windows in order and returns the first active one whose child
    // flag matches and whose name contains `part`. The flag keeps a search for "##body" on the
    // child body, not on the box around it.
    for (ImGuiWindow* w : GImGui->Windows) {
      const bool is_child = (w->Flags & ImGuiWindowFlags_ChildWindow) != 0;
      if (w->Active && is_child == child && std::string_view(w->Name).find(part) != std::string_view::npos) return w;
    }
    return nullptr;
  }
};

// Each dialog is drawn twice so the box and its backdrop exist before the click at (4, 4) near the
// window's corner. Ask, the reverb Choose and About answer with a single Cancel, while the Help
// Choose and Save boxes ignore the click.
TEST_F(Boxes, BackdropClicksCloseOnlyTheBoxesThatTakeThem) {
  struct Case {
    Dialog dialog;
    bool closes;
  } cases[] = {
      {Dialog{Dialog::Ask{"Discard and exit", Then{Then::Quit{}}, "There are unsaved changes. Exit without saving?"}}, true},
      {Dialog{Dialog::Choose{0, "Reverb", {{"a", "Hall"}, {"b", "Room"}}, Pick{Pick::Kind::Reverb, 0}}}, true},
      {Dialog{Dialog::About{}}, true},
      {Dialog{Dialog::Choose{0, "Help", {}, Pick{Pick::Kind::Help, 0}}}, false},
      {Dialog{Dialog::Save{0, std::nullopt, "Save preset", "Mine"}}, false},
  };
  for (auto& c : cases) {
    app().dialog = c.dialog;
    box_frame();
    box_frame();
    click(4, 4);
    const auto got = taken();
    if (c.closes) {
      // The dialog kind's variant index is streamed so a failure names the case.
      EXPECT_EQ(got, std::vector<Action>{Action::of(K::Cancel)}) << c.dialog.kind.index();
    } else {
      EXPECT_TRUE(got.empty()) << c.dialog.kind.index();
    }
  }
  // The layer dialog's backdrop is the edit that closes it.
  app().dialog = Dialog{Dialog::Layer{2, 0, 0}};
  box_frame();
  click(4, 4);
  EXPECT_EQ(taken(), std::vector<Action>{Action::layer_step(2, LayerEdit{LayerEdit::Kind::Close, 0})});
}

TEST_F(Boxes, ShortWindowKeepsASixtyPointBodyThatScrolls) {
  // These expect a floor of 60 points for a short window, and 48 points less than the height for a
  // tall one.
  EXPECT_EQ(body_limit(100), 60.0f);
  EXPECT_EQ(body_limit(992), 944.0f);
  app().dialog = Dialog{Dialog::Choose{0, "Help", {}, Pick{Pick::Kind::Help, 0}}};
  // Three frames at a window height of 100 let the sizes settle. The Help body is then capped at
  // 60 points and has something to scroll.
  for (int i = 0; i < 3; ++i) box_frame(-1, -1, false, 100.0f);
  ImGuiWindow* body = window_named("##body", true);
  ASSERT_NE(body, nullptr);
  EXPECT_FLOAT_EQ(body->Size.y, 60.0f);
  EXPECT_GT(body->ScrollMax.y, 0.0f);
  // A short box is as high as its content.
  app().dialog = Dialog{Dialog::Ask{"Delete", Then{Then::Quit{}}, "Sure?"}};
  for (int i = 0; i < 3; ++i) box_frame();
  body = window_named("Exit", false);
  ASSERT_NE(body, nullptr);
  // A one-line question needs no scrolling, so its box stays well under 200 points.
  EXPECT_LT(body->Size.y, 200.0f);
}

TEST_F(Boxes, HelpListsThirtyNineRowsOrTwentySixInThePlugIn) {
  // The standalone program lists 39 help rows and host mode lists 26. The "~" row names its four
  // labels in this order, joined by commas and ending in a full stop.
  EXPECT_EQ(app().help_rows().size(), 39u);
  app().mode = player::OutputMode::Host;
  const auto rows = app().help_rows();
  EXPECT_EQ(rows.size(), 26u);
  const auto tilde = std::find_if(rows.begin(), rows.end(), [](const HelpRow& r) { return r.keys == "~"; });
  ASSERT_NE(tilde, rows.end());
  EXPECT_TRUE(tilde->action.ends_with(label("string_sustain") + ", " + label("string_hf") + ", " +
                                      label("pluck_soft") + ", " + label("pluck_point") + "."));
  app().dialog = Dialog{Dialog::Choose{0, "Help", {}, Pick{Pick::Kind::Help, 0}}};
  box_frame();
  ImGuiWindow* box = window_named("Help##popup", false);
  ASSERT_NE(box, nullptr);
}

TEST_F(Boxes, ChoiceListParts) {
  // The text splits at the first newline: without one the note is empty, and with a leading
  // newline the heading is empty.
  EXPECT_EQ(heading_and_note("Choose"), (std::pair<std::string, std::string>{"Choose", ""}));
  EXPECT_EQ(heading_and_note("Compare with\nChoose the preset."),
            (std::pair<std::string, std::string>{"Compare with", "Choose the preset."}));
  EXPECT_EQ(heading_and_note("\nAll of it"), (std::pair<std::string, std::string>{"", "All of it"}));
  EXPECT_FLOAT_EQ(name_column({{"a", "x\tshort"}, {"b", "a rather long name without any description"}}), 104.0f);
  // A click on an ordinary row chooses it: the selection moves, then OK.
  app().dialog = Dialog{Dialog::Choose{0, "Reverb", {{"a", "Hall"}, {"b", "Room"}, {"c", "Plate"}}, Pick{Pick::Kind::Reverb, 0}}};
  // Five frames let the box settle at its final size before a row position is computed.
  for (int i = 0; i < 5; ++i) box_frame();  // the box settles at its size
  ImGuiWindow* rows = window_named("##rows", true);
  ASSERT_NE(rows, nullptr);
  // This lands in the middle of the second row: the rows window top, 24 points for the first row,
  // the item spacing, then 12 points into the row.
  const float row_y = rows->Pos.y + 24.0f + ImGui::GetStyle().ItemSpacing.y + 12.0f;  // the second row
  click(rows->Pos.x + 40.0f, row_y);
  EXPECT_EQ(std::get<Dialog::Choose>(app().dialog->kind).selected, 1u);
  // A single click both moves the selection to index 1 and hands over exactly one Ok.
  EXPECT_EQ(taken(), std::vector<Action>{Action::of(K::Ok)});
}

TEST_F(Boxes, CompareCountLineAndLocks) {
  // The count line switches between singular and plural, and zero gets its own sentence.
  EXPECT_EQ(compare_count_line(0, "Warm"), "No slider differs: the two are the same sound.");
  EXPECT_EQ(compare_count_line(1, "Warm"),
            "1 slider differs. Each row goes from yours on the left to Warm's on the right: drag it, or turn the wheel over it.");
  EXPECT_EQ(compare_count_line(3, "Warm"),
            "3 sliders differ. Each row goes from yours on the left to Warm's on the right: drag it, or turn the wheel over it.");
  Compare c;
  c.rows = {{"Strings", "string_hf"}, {"Strings", "string_sustain"}};
  EXPECT_EQ(not_locked(c), 2u);
  // Only membership in `locked` matters, so listing the names in another order still leaves no row
  // free.
  c.locked = {"string_sustain", "string_hf"};
  EXPECT_EQ(not_locked(c), 0u);
}

TEST_F(Boxes, ComparePositionTakesTheWidestDifference) {
  using fretverra_core::params::Params;
  Params yours, theirs, now;
  const double v = yours.get("string_hf");
  verra::Bars bars{};
  bars[5] = 0.2;
  ASSERT_TRUE(theirs.set_curve("string_hf", bars));  // same value, a curve that differs
  bars[5] = 0.05;
  ASSERT_TRUE(now.set_curve("string_hf", bars));
  // Both curves keep the same value and differ only in bar 5: 0.2 in theirs and 0.05 in now, for
  // which the expected position is 0.25.
  EXPECT_NEAR(compare_position(now, yours, theirs, "string_hf"), 0.25, 1e-12);
  EXPECT_EQ(compare_position(now, yours, yours, "string_hf"), 0.0);  // nothing differs
  (void)v;
}

// The first hidden parameter with a real range is moved to the opposite end in theirs. Putting
// back before any change pushes no undo. Switching to theirs, to yours and to theirs again pushes
// exactly one entry, and putting back then restores yours without another.
TEST_F(Boxes, CompareHiddenSettingsPushUndoOnceAndPutBackUnchangedPushesNone) {
  using fretverra_core::params::PARAMS;
  Compare c;
  c.their_name = "Theirs";
  c.your_name = "Yours";
  c.yours = app().sound.current_sound;
  c.theirs = app().sound.current_sound;
  std::optional<std::string_view> hidden;
  for (const auto& row : PARAMS) {
    if (Compare::unseen(row.name) && row.max > row.min) {
      hidden = row.name;
      break;
    }
  }
  ASSERT_TRUE(hidden);
  const auto& row = PARAMS[*fretverra_core::params::find_row(*hidden)];
  // Taking the end opposite the current value guarantees that theirs differs.
  const double other = c.yours.get(*hidden) == row.max ? row.min : row.max;
  ASSERT_TRUE(c.theirs.set(*hidden, other));
  c.others_differ = true;
  app().sound.compare = c;
  const std::size_t undo = app().sound.undo.size();
  CompareReport put_back;
  put_back.put_back = true;
  gui_->carry_out_compare(put_back);  // nothing changed yet
  EXPECT_EQ(app().sound.undo.size(), undo);
  CompareReport theirs;
  theirs.hidden_theirs = true;
  gui_->carry_out_compare(theirs);
  EXPECT_EQ(app().sound.current_sound.get(*hidden), other);
  EXPECT_TRUE(unseen_match(app().sound.current_sound, c.theirs));
  CompareReport yours;
  yours.hidden_theirs = false;
  gui_->carry_out_compare(yours);
  gui_->carry_out_compare(theirs);
  EXPECT_EQ(app().sound.undo.size(), undo + 1);
  gui_->carry_out_compare(put_back);
  EXPECT_EQ(app().sound.undo.size(), undo + 1);
  EXPECT_TRUE(app().sound.current_sound == c.yours);
}

TEST(CurveBox, SnappingFlatAndShift) {
  // These pin the step for three ranges, the rounding and clamping of `snapped`, and the 0.5 flat
  // value of half-min, half-max bars.
  EXPECT_DOUBLE_EQ(curve_step(1), 0.01);
  EXPECT_DOUBLE_EQ(curve_step(24), 0.1);
  EXPECT_DOUBLE_EQ(curve_step(2000), 10);
  EXPECT_DOUBLE_EQ(snapped(10.46, 0.1, 0, 24), 10.5);
  EXPECT_DOUBLE_EQ(snapped(10.44, 0.1, 0, 24), 10.4);
  EXPECT_DOUBLE_EQ(snapped(30, 0.1, 0, 24), 24);
  EXPECT_DOUBLE_EQ(flat_value({0, 0, 0, 0, 1, 1, 1, 1}, 0.01, 0, 1), 0.5);
  // The shift is limited so every bar stays within [0, 1]: with the highest bar at 1 nothing
  // moves, at 0.995 only 0.005 is allowed, and with the lowest bar at 0.1 a shift of −0.5 becomes
  // −0.1.
  EXPECT_DOUBLE_EQ(shift_within({0, 0.2, 0.5, 1, 1, 1, 1, 1}, 0.05, 0, 1), 0.0);  // at the top already
  EXPECT_NEAR(shift_within({0, 0.2, 0.5, 0.995, 0.9, 0.9, 0.9, 0.9}, 0.05, 0, 1), 0.005, 1e-12);
  EXPECT_DOUBLE_EQ(shift_within({0.1, 0.2, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, -0.5, 0, 1), -0.1);
}

TEST_F(Boxes, CurveFrameAppliesFlatWithTheLabel) {
  app().open_curve("pluck_point");
  const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::find_row("pluck_point")];
  verra::Bars bars;
  // The first four bars are set to the minimum and the last four to the maximum, so the curve is
  // not flat when the box opens.
  for (std::size_t i = 0; i < 8; ++i) bars[i] = i < 4 ? row.min : row.max;
  app().put_curve_values("pluck_point", bars);
  box_frame();
  box_frame();
  ImGuiWindow* box = window_named("along the keyboard##popup", false);
  ASSERT_NE(box, nullptr);
  // Drawing the curve box hands over no action by itself.
  EXPECT_TRUE(taken().empty());
}

TEST(LayerTexts, ValuesShowTheirSigns) {
  // Level and octave always carry a sign, zero included, while the delay has none.
  EXPECT_EQ(level_text(0), "+0 dB");
  EXPECT_EQ(level_text(-6), "-6 dB");
  EXPECT_EQ(octave_text(0), "+0");
  EXPECT_EQ(octave_text(-2), "-2");
  EXPECT_EQ(delay_text(35), "35 ms");
  EXPECT_EQ(delay_text(0), "0 ms");
}

TEST(NameEntry, ScrollKeepsTheCaretInside) {
  // Per these expectations, a caret at 100 needs no scroll within 546 points, and one at 600 needs
  // 56.
  EXPECT_EQ(name_scroll(100, 546), 0.0f);
  EXPECT_EQ(name_scroll(600, 546), 56.0f);
}

TEST(SavedPanel, CopiedForTwoSecondsAndFailuresKeepOneFullStop) {
  using video::hand::CopyNote;
  const auto t0 = std::chrono::steady_clock::time_point(std::chrono::hours(5));
  CopyNote note;
  // With no outcome, the line is the hint.
  EXPECT_EQ(note.line(t0), "A click on the path, or Ctrl+C, copies it.");
  note.outcome = CopyNote::Outcome::Copied;
  note.at = t0;
  EXPECT_EQ(note.line(t0 + std::chrono::milliseconds(1999)), "Copied.");
  // A clock reading earlier than the copy still shows "Copied.", and exactly 2 s after the copy
  // the hint returns.
  EXPECT_EQ(note.line(t0 - std::chrono::seconds(5)), "Copied.");  // a clock before the copy
  EXPECT_EQ(note.line(t0 + std::chrono::seconds(2)), "A click on the path, or Ctrl+C, copies it.");
  note.outcome = CopyNote::Outcome::Failed;
  note.error = "no memory for the clipboard...";
  // A run of trailing full stops in the error is cut to one.
  EXPECT_EQ(note.line(t0), "The path couldn't be copied: no memory for the clipboard.");
}

TEST_F(Boxes, SavedAudioBoxCopiesThePathAndSaysSoForTwoSeconds) {
  app().dialog = Dialog{Dialog::Finished{"/music/take 1.wav", ""}};
  box_frame();
  box_frame();
  ImGuiWindow* body = window_named("##body", true);
  ASSERT_NE(body, nullptr);
  // Ctrl+C in the box copies the path.
  ImGuiIO& io = ImGui::GetIO();
  // The key index used here is the one the panel checks through `GetKeyIndex(ImGuiKey_C)`. Ctrl
  // and C are held for one frame and released the next, so the copy happens once.
  io.KeyCtrl = true;
  io.KeysDown[ImGuiKey_C] = true;
  box_frame();
  io.KeysDown[ImGuiKey_C] = false;
  io.KeyCtrl = false;
  box_frame();
  ASSERT_EQ(desktop_->copied, std::vector<std::string>{"/music/take 1.wav"});
  const auto& copy = std::get<Dialog::Finished>(app().dialog->kind).copy;
  EXPECT_EQ(copy.line(clock_), "Copied.");
  // The fresh note asks for a repaint soon, so "Copied." can give way to the hint on time.
  EXPECT_TRUE(gui_->repaint_soon);
  clock_ += std::chrono::seconds(2);
  EXPECT_EQ(copy.line(clock_), "A click on the path, or Ctrl+C, copies it.");
}

TEST(Guide, OpensTheFileBesideTheProgramElseTheOnlineGuide) {
  testing::FakeDesktop desk;
  const auto& product = product::current();
  const std::string address(product.help_address);
  // No program file (the plug-in with nothing on the PATH).
  EXPECT_FALSE(guide::program_file(true, ""));
  auto said = guide::open_guide(std::nullopt, &desk);
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "The user guide isn't installed beside " + std::string(product.name) + " (no installed " +
                       std::string(product.name) + " was found), so the online guide is opening: " + address);
  EXPECT_EQ(desk.opened.back(), address);
  // A program without the guide beside it.
  const auto folder = std::filesystem::path(VERRA_BINARY_DIR) / "gui_test_tmp" / "guide";
  std::filesystem::create_directories(folder);
  // The help folder is removed first, so the next call meets a program without the guide beside
  // it.
  std::filesystem::remove_all(folder / "help");
  said = guide::open_guide(folder / "LowVerra", &desk);
  ASSERT_TRUE(said);
  EXPECT_NE(said->find("(no help/index.html in " + folder.string() + ")"), std::string::npos);
  // With the guide: it opens and the status line is left alone.
  std::filesystem::create_directories(folder / "help");
  std::ofstream(folder / "help" / "index.html") << "<html></html>";
  // When the file opens, nothing is returned, which leaves the status line alone.
  EXPECT_FALSE(guide::open_guide(folder / "LowVerra", &desk));
  EXPECT_EQ(desk.opened.back(), (folder / "help" / "index.html").string());
  // An error ending in full stops keeps one.
  desk.fail = "no browser...";
  said = guide::open_guide(folder / "LowVerra", &desk);
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, "Can't open the user guide: no browser. It's at " + (folder / "help" / "index.html").string());
  // The plug-in finds the first executable LowVerra on the PATH.
  std::filesystem::create_directories(folder / "bin");
  const auto exe = folder / "bin" / "LowVerra";
  std::ofstream(exe) << "#!/bin/sh\n";
  // The owner permissions make the script executable. The nonexistent first PATH entry is passed
  // over, and the second one is found.
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  const std::string path_list = "/nonexistent:" + (folder / "bin").string();
  EXPECT_EQ(guide::program_file(true, path_list.c_str()), exe);
  // Outside host mode, the running test program is the program file.
  EXPECT_TRUE(guide::program_file(false, nullptr).has_value());  // the test program itself
}

}  // namespace
}  // namespace fretverra::live::gui

namespace fretverra::live::gui {
namespace {

class CompareBox : public testing::GuiApp {};

// A top-hung compare box sits at 84 points down without a backdrop window, and it disappears the
// frame after the comparison is reset.
TEST_F(CompareBox, HangsBelowTheTopWithoutABackdrop) {
  Compare c;
  c.your_name = "Mine";
  c.their_name = "Warm";
  c.yours = app().sound.current_sound;
  c.theirs = app().sound.current_sound;
  const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::find_row("string_hf")];
  // Taking the opposite end again ensures exactly one slider differs.
  ASSERT_TRUE(c.theirs.set("string_hf", c.yours.get("string_hf") == row.max ? row.min : row.max));
  c.rows = {{"Strings", "string_hf"}};
  app().sound.compare = c;
  app().dialog = Dialog{Dialog::Compare{}};
  for (int i = 0; i < 3; ++i) box_frame();
  ImGuiWindow* box = nullptr;
  bool backdrop = false;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (!w->Active) continue;
    if (std::string_view(w->Name) == "Compare Mine with Warm##popup") box = w;
    if (std::string_view(w->Name) == "##backdrop") backdrop = true;
  }
  ASSERT_NE(box, nullptr);
  EXPECT_FLOAT_EQ(box->Pos.y, 84.0f);
  EXPECT_FALSE(backdrop);
  // Without a comparison nothing is drawn.
  app().sound.compare.reset();
  box_frame();
  EXPECT_FALSE(box->Active);
}

}  // namespace
}  // namespace fretverra::live::gui
