// The key handler: the main window's shortcuts, and the keys of the open box.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "app/gui/gui.h"
#include "app/gui/keys.h"
#include "app/live/labels.h"
#include "base/utf8.h"
#include "engine/params.h"
#include "engine/params_table.h"

namespace fretverra::live::gui {

namespace {

// Decides whether a typed character in the choice list jumps to a preset by its letter.
bool letter_or_digit(char32_t c) {
  if (c < 128) return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  // Beyond ASCII every character that is not a control, a space or punctuation of Latin-1 counts.
  return !is_control(c) && !verra::is_white_space(c) && !(c >= 0xA1 && c <= 0xBF) && c != 0xD7 &&
         c != 0xF7;
}

// Both helpers decode the Key layout from input.h. is_char checks only the low kind byte.
char32_t char_of(Key k) { return static_cast<char32_t>(k >> 32); }
bool is_char(Key k) { return (k & 0xFF) == key::CHARACTER; }

using K = Action::Kind;

}  // namespace

// The run callback, when set, takes every action instead of the application. With neither set, the
// action is dropped.
void Gui::act(const Action& action) {
  if (run) {
    run(action);
  } else if (app) {
    app->run_action(action);
  }
}

namespace {

// The choice list and the Help box.
void choose_key(Gui& g, Dialog::Choose& list, Key k) {
  // Page keys move by ten rows. Home and End go to the ends through list_end. Space confirms like
  // Enter. In the Help box only 'a' acts, opening About. Otherwise a letter or digit goes to
  // preset_by_letter, which needs g.app to be set, as Gui::key ensures.
  const bool help = list.pick.kind == Pick::Kind::Help;
  switch (k) {
    case key::UP: list.selected = list_moved(list.rows, list.selected, -1); return;
    case key::DOWN: list.selected = list_moved(list.rows, list.selected, 1); return;
    case key::PAGE_UP: list.selected = list_moved(list.rows, list.selected, -10); return;
    case key::PAGE_DOWN: list.selected = list_moved(list.rows, list.selected, 10); return;
    case key::HOME: list.selected = list_end(list.rows, list.selected, false); return;
    case key::END: list.selected = list_end(list.rows, list.selected, true); return;
    case key::ENTER: g.act(Action::of(K::Ok)); return;
    case key::ESCAPE: g.act(Action::of(K::Cancel)); return;
    default: break;
  }
  // Any other non-character key is ignored.
  if (!is_char(k)) return;
  const char32_t c = char_of(k);
  if (c == U' ') {
    g.act(Action::of(K::Ok));
  } else if (help) {
    if (c == U'a') g.act(Action::of(K::About));
  } else if (letter_or_digit(c)) {
    g.app->preset_by_letter(c);
  }
}

void name_key(Gui& g, Dialog::Save& entry, Key k) {
  // While the box asks whether to replace an existing name, only Enter and Escape act and the name
  // is not edited.
  if (entry.replace) {
    if (k == key::ENTER) g.act(Action::of(K::Ok));
    if (k == key::ESCAPE) g.act(Action::of(K::Cancel));
    return;
  }
  std::u32string name = verra::utf8_chars(entry.name);
  std::size_t caret = std::min(entry.cursor, name.size());
  // Edits work on code points: with "ab" and the caret at 1, Backspace gives "b" with the caret at
  // 0. Escape closes the box directly rather than sending Cancel.
  switch (k) {
    case key::ENTER: g.act(Action::of(K::Ok)); return;
    case key::ESCAPE: g.app->dialog.reset(); return;
    case key::LEFT: caret = caret > 0 ? caret - 1 : 0; break;
    case key::RIGHT: caret = std::min(caret + 1, name.size()); break;
    case key::HOME: caret = 0; break;
    case key::END: caret = name.size(); break;
    case key::BACKSPACE:
      if (caret > 0) name.erase(--caret, 1);
      break;
    case key::DEL:
      if (caret < name.size()) name.erase(caret, 1);
      break;
    default:
      // Keys not handled above and control characters return before the name is re-encoded, so the
      // entry stays untouched.
      if (!is_char(k) || is_control(char_of(k))) return;
      name.insert(caret++, 1, char_of(k));
      break;
  }
  std::string bytes;
  for (char32_t c : name) verra::append_utf8(bytes, c);
  entry.name = std::move(bytes);
  entry.cursor = caret;
}

// The box is taken by value, so row, column and slot changes reach the dialog only through the
// write-back at the end. Row 0 toggles the layer, rows 1 to 4 step the edits in ROW_EDIT, and rows
// 5 and 6 form a grid of eight channels per row.
void layer_key(Gui& g, Dialog::Layer box, Key k) {
  App& app = *g.app;
  auto edit = [&](LayerEdit::Kind kind, int step) {
    g.act(Action::layer_step(static_cast<std::uint8_t>(box.slot),
                             LayerEdit{kind, static_cast<std::int8_t>(step)}));
  };
  // Left and Right index this table with rows 1 to 4 only, since row 0 toggles the layer instead.
  static constexpr LayerEdit::Kind ROW_EDIT[5] = {LayerEdit::Kind::Toggle, LayerEdit::Kind::Level,
                                                  LayerEdit::Kind::Octave, LayerEdit::Kind::Delay,
                                                  LayerEdit::Kind::AllChannels};
  const bool channels = box.row >= 5;
  switch (k) {
    case key::UP: box.row = box.row > 0 ? box.row - 1 : 0; break;
    // Rows stay within 0 to 6 and columns within 0 to 7.
    case key::DOWN: box.row = std::min<std::size_t>(box.row + 1, 6); break;
    case key::LEFT:
    case key::RIGHT: {
      const int step = k == key::LEFT ? -1 : 1;
      if (box.row == 0) {
        g.act(Action::with_number(K::ToggleLayer, box.slot));
      } else if (!channels) {
        edit(ROW_EDIT[box.row], step);
      } else {
        box.column = step < 0 ? (box.column > 0 ? box.column - 1 : 0)
                              : std::min<std::size_t>(box.column + 1, 7);
      }
      break;
    }
    // Enter on rows 1 to 3 closes the box. On any other row it falls through and acts like Space.
    case key::ENTER:
      if (box.row >= 1 && box.row <= 3) {
        app.dialog.reset();
        return;
      }
      [[fallthrough]];
    case key::character(U' '):
      if (box.row == 0) {
        g.act(Action::with_number(K::ToggleLayer, box.slot));
      } else if (box.row == 4) {
        edit(LayerEdit::Kind::AllChannels, 0);
      } else if (channels) {
        // A grid cell maps to a channel: row 6, column 3 gives 8 * 1 + 3 = 11, so the two rows
        // cover channels 0 to 15.
        edit(LayerEdit::Kind::Channel, static_cast<int>(8 * (box.row - 5) + box.column));
      }
      break;
    case key::ESCAPE:
    case key::character(U'k'):
    case key::character(U'q'):
      app.dialog.reset();
      return;
    case key::character(U'l'):
      g.act(Action::with_number(K::ToggleLayer, box.slot));
      break;
    case key::character(U'1'):
    case key::character(U'2'):
    case key::character(U'3'):
    case key::character(U'4'):
      // '1' to '4' pick slot 0 to 3, and the box moves to it through the write-back.
      box.slot = static_cast<std::size_t>(char_of(k) - U'1');
      break;
    default:
      return;
  }
  // The box stays on its slot, row and caret unless something closed or replaced it.
  if (app.dialog && std::holds_alternative<Dialog::Layer>(app.dialog->kind)) app.dialog->kind = box;
}

// Bars run from 0 to 7. Up and Down add or subtract curve_key_step of the knob's range, which is
// finer with Shift held or in fine mode. The start value comes from the current sound's curve
// whose index matches the knob's row, or 0 when there is none.
void curve_key(Gui& g, Dialog::Curve& box, Key k, std::uint8_t mods) {
  App& app = *g.app;
  switch (k) {
    case key::LEFT: box.bar = box.bar > 0 ? box.bar - 1 : 0; return;
    case key::RIGHT: box.bar = std::min<std::size_t>(box.bar + 1, 7); return;
    case key::UP:
    case key::DOWN: {
      namespace params = fretverra_core::params;
      const auto row = params::find_row(box.knob);
      // A knob with no parameter row leaves the keys without effect.
      if (!row) return;
      const auto& spec = params::PARAMS[*row];
      const double step = curve_key_step(spec.max - spec.min, (mods & SHIFT) || app.fine);
      double now = 0.0;
      for (const auto& c : app.sound.current_sound.curves) {
        // If more than one curve matches the row, the last one's bar value is used.
        if (c.index == *row) now = c.bars[std::min<std::size_t>(box.bar, 7)];
      }
      const std::string knob = box.knob;
      app.set_curve_bar(knob, std::min<std::size_t>(box.bar, 7), now + (k == key::UP ? step : -step));
      return;
    }
    case key::BACKSPACE:
    case key::DEL:
    case key::character(U'f'):
      g.act(Action::of(K::CurveFlat));
      return;
    // Enter only closes the box, while Escape goes through cancel_curve.
    case key::ENTER: app.dialog.reset(); return;
    case key::ESCAPE: app.cancel_curve(); return;
    default: return;
  }
}

// Sends the key to the handler of the open box's kind, so app->dialog must be set on entry. A box
// kind not listed here ignores every key.
void box_key(Gui& g, Key k, std::uint8_t mods) {
  App& app = *g.app;
  Dialog& d = *app.dialog;
  if (auto* list = std::get_if<Dialog::Choose>(&d.kind)) return choose_key(g, *list, k);
  if (auto* entry = std::get_if<Dialog::Save>(&d.kind)) return name_key(g, *entry, k);
  if (auto* layer = std::get_if<Dialog::Layer>(&d.kind)) return layer_key(g, *layer, k);
  if (auto* curve = std::get_if<Dialog::Curve>(&d.kind)) return curve_key(g, *curve, k, mods);
  if (std::holds_alternative<Dialog::About>(d.kind)) {
    if (k == key::ENTER || k == key::ESCAPE) app.dialog.reset();
    return;
  }
  if (std::holds_alternative<Dialog::Compare>(d.kind)) {
    // In the compare box Enter and Escape end the comparison, Tab switches sides and Space plays.
    if (k == key::ENTER || k == key::ESCAPE) app.end_compare();
    if (k == key::TAB) g.act(Action::of(K::CompareSwitch));
    if (k == key::character(U' ')) g.act(Action::of(K::Play));
    return;
  }
  if (std::holds_alternative<Dialog::Ask>(d.kind)) {
    if (k == key::ENTER) g.act(Action::of(K::Ok));
    if (k == key::ESCAPE) app.dialog.reset();
    return;
  }
  if (std::holds_alternative<Dialog::Video>(d.kind)) {
    // Enter makes the video; Esc keeps the choices and closes (the application puts the box
    // aside instead once a video was started from it).
    if (k == key::ENTER) g.act(Action::of(K::Ok));
    if (k == key::ESCAPE) g.act(Action::of(K::Cancel));
    // The picture position slider, while it has the focus, counts its keys for the next frame.
    if (g.video_ui.slider_focused) {
      // The counts add up over every key of the frame rather than acting at once.
      PositionKeys& p = g.video_ui.keys;
      if (k == key::LEFT || k == key::UP) p.lower += 1;
      if (k == key::RIGHT || k == key::DOWN) p.higher += 1;
      if (k == key::HOME) p.home = true;
      if (k == key::END) p.end = true;
    }
    return;
  }
  if (std::holds_alternative<Dialog::Finished>(d.kind)) {
    // The finished box closes only on Escape.
    if (k == key::ESCAPE) app.dialog.reset();
  }
}

std::string no_curve_text() {
  // The knob labels are joined with ", " and the text ends in a full stop. With two curve knobs X
  // and Y it reads "... Those that do: X, Y.".
  std::string text = "This slider takes no curve along the keyboard. Those that do: ";
  bool first = true;
  for (std::string_view knob : fretverra_core::params::CURVE_KNOBS) {
    if (!first) text += ", ";
    first = false;
    text += label(knob);
  }
  return text + ".";
}

// A typed character with no box open.
void shortcut_char(Gui& g, char32_t c, std::uint8_t mods) {
  // Upper- and lower-case letters map to different actions. Ctrl+C exits unless the output mode is
  // Host, and plain 'c' sends ClearStart. 'q' acts only with Ctrl. Shift with '1' to '4' copies to
  // that slot, and without Shift it edits the slot.
  App& app = *g.app;
  const bool ctrl = (mods & CTRL) != 0, shift = (mods & SHIFT) != 0;
  auto run = [&](K kind) { g.act(Action::of(kind)); };
  auto copy_to = [&](std::size_t slot) { g.act(Action::with_number(K::CopyToSlot, slot)); };
  switch (c) {
    case U'?': case U'h': run(K::Help); return;
    case U'p': run(K::Presets); return;
    case U's': run(K::SavePreset); return;
    case U'P': run(K::DeletePreset); return;
    case U'm': run(K::MidiIn); return;
    case U'O': run(K::Output); return;
    case U'o': run(K::OpenMidi); return;
    case U'a': g.act(Action::with_number(K::Selection, 0)); return;
    case U'g': g.act(Action::with_number(K::Selection, 1)); return;
    case U'n': run(K::Files); return;
    case U'v': run(K::Vary); return;
    case U'd': run(K::Randomize); return;
    case U'u': run(K::Undo); return;
    case U'b': run(K::Mute); return;
    case U'f': run(K::Fine); return;
    case U'r': run(ctrl ? K::ResetAll : K::ResetSlider); return;
    case U'R': run(K::ResetSound); return;
    case U'x': run(K::AllNotesOff); return;
    case U'w': run(K::Render); return;
    case U'W': run(K::MakeVideo); return;
    case U'z': run(K::Record); return;
    case U'c':
      if (!ctrl) {
        run(K::ClearStart);
      } else if (app.mode != player::OutputMode::Host) {
        app.exit = true;
      }
      return;
    case U'q':
      if (ctrl) run(K::Quit);
      return;
    case U',': g.act(Action::jump(-5)); return;
    case U'.': g.act(Action::jump(5)); return;
    case U'-': run(K::VolumeDown); return;
    case U'+': case U'=': run(K::VolumeUp); return;
    case U'[': run(K::DelayShorter); return;
    case U']': run(K::DelayLonger); return;
    case U'5': run(K::MidiOut); return;
    case U'%': run(K::MidiOutPort); return;
    case U'1': case U'2': case U'3': case U'4': {
      const std::size_t slot = static_cast<std::size_t>(c - U'1');
      g.act(Action::with_number(shift ? K::CopyToSlot : K::EditSlot, slot));
      return;
    }
    // '!', '@', '#' or '£', and '$' copy to slots 0 to 3. '"' and '§' count only while Shift is
    // held.
    case U'!': copy_to(0); return;
    case U'@': copy_to(1); return;
    case U'"': if (shift) copy_to(1); return;
    case U'#': case U'\u00A3': copy_to(2); return;
    case U'\u00A7': if (shift) copy_to(2); return;
    case U'$': copy_to(3); return;
    case U'k': g.act(Action::with_number(K::LayerSettings, app.sound.edited)); return;
    case U'l': g.act(Action::with_number(K::ToggleLayer, app.sound.edited)); return;
    case U'~': {
      // '~' opens the curve box only when a slider is selected and its knob is in CURVE_KNOBS.
      // Otherwise the status line lists the knobs that take a curve.
      const auto knob = app.selected();
      const auto& curved = fretverra_core::params::CURVE_KNOBS;
      if (knob && std::find(curved.begin(), curved.end(), *knob) != curved.end()) {
        app.open_curve(*knob);
      } else {
        app.status = no_curve_text();
      }
      return;
    }
    default: return;
  }
}

}  // namespace

// With no application the key is ignored. With a box open, every key goes to box_key. Otherwise
// the main shortcuts below run, and any character they do not match, Space aside, goes to
// shortcut_char.
void Gui::key(Key k, std::uint8_t mods) {
  if (!app) return;
  if (app->dialog) {
    box_key(*this, k, mods);
    return;
  }
  const bool ctrl = (mods & CTRL) != 0, shift = (mods & SHIFT) != 0, alt = (mods & ALT) != 0;
  const std::size_t shown = app->visible(app->sliders).size();
  switch (k) {
    case key::ESCAPE:
      // Plain Escape does nothing here, and Ctrl+Escape exits unless the output mode is Host.
      if (ctrl && app->mode != player::OutputMode::Host) app->exit = true;
      return;
    case key::ENTER: act(Action::of(K::PlayFromStart)); return;
    case key::LEFT:
    case key::RIGHT: {
      const double sign = k == key::LEFT ? -1.0 : 1.0;
      // In fine mode or with Shift the slider is nudged. Otherwise it moves by 0.05 in the
      // direction of the arrow.
      if (shift || app->fine) {
        app->nudge(sign);
      } else {
        app->adjust(0.05 * sign);
      }
      return;
    }
    case key::UP:
      if (app->selected_knob > 0) app->selected_knob -= 1;
      return;
    case key::DOWN:
      // The selection stays on the last visible slider, or on 0 when none is shown.
      app->selected_knob = std::min(app->selected_knob + 1, shown > 0 ? shown - 1 : 0);
      return;
    case key::PAGE_UP:
      if (alt) act(Action::of(K::PreviousPreset));
      return;
    case key::PAGE_DOWN:
      if (alt) act(Action::of(K::NextPreset));
      return;
    case key::function(1): act(Action::of(K::Help)); return;
    case key::function(2): act(Action::of(K::NextSliders)); return;
    case key::function(5):
      // F5 sends Play only while no file is playing, and F6 only while one is.
      if (!file_playing(app->files.file_play)) act(Action::of(K::Play));
      return;
    case key::function(6):
      if (file_playing(app->files.file_play)) act(Action::of(K::Play));
      return;
    case key::character(U' '): act(Action::of(K::Play)); return;
    default: break;
  }
  if (is_char(k)) shortcut_char(*this, char_of(k), mods);
}

}  // namespace fretverra::live::gui
