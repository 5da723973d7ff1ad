// The dialogs as state: opening each chooser with its rows and first row, OK and Cancel.
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <future>
#include <string>
#include <utility>

#include "app/core/app.h"
#include "app/core/midi/midi_choices.h"
#include "app/core/settings.h"
#include "app/live/preset_names.h"
#include "app/product.h"
#include "base/utf8.h"
#include "dsp/file_level.h"
#include "dsp/reverb_types.h"
#include "engine/selections.h"

namespace fretverra::live {
namespace {

using K = Action::Kind;
using fretverra_core::loudness::FILE_LEVELS;
using fretverra_core::loudness::FileLevel;
using fretverra_core::selections::Selector;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The Velocity curve chooser selects the row at index std::size_t(touch.shape), so this order has
// to follow the Shape numbering. confirm_choice matches the names against touch::SHAPES.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> SHAPE_ROWS{{
    {"Linear", "what your keyboard sends goes on as it is"},
    {"Light", "loud sooner: for a stiff keyboard, or one that is hard to play loud"},
    {"Heavy", "needs harder playing: for a light keyboard, or one that is loud too soon"},
    {"Fixed", "every note at one velocity, the loudest set"},
    {"Custom", "drawn by hand: drag the points on the curve"},
}};

// One choice of how rendered and recorded files end; ring_out is copied into Recordings::ring_out
// when it is chosen.
struct Ending {
  std::string_view label;
  std::string_view description;
  bool ring_out;
};
// The label is both the row's id and its shown name, so it must differ from every FILE_LEVELS
// label; otherwise choose_file_setting would apply both.
constexpr std::array<Ending, 2> ENDINGS{{
    {"fade out", "8 s after the last note the file is over; what still sounds fades out over the last 4 s",
     false},
    {"ring out", "the file runs until the sound has died by itself (two minutes at most)", true},
}};

// Index i here is paired with values[i] of each reverb type when a type is chosen, so the order
// must match those values.
constexpr std::array<std::string_view, 6> REVERB_KEYS{"reverb_amount",   "reverb_decay",
                                                      "reverb_size",     "reverb_predelay",
                                                      "reverb_brightness", "reverb_character"};

// Counted in code points after trimming, so 100 is accepted and 101 refused.
constexpr std::size_t MOST_NAME_CHARS = 100;

// The rows of the output chooser.
Rows output_rows() {
  // The ids are what confirm_choice reads: "exclusive" picks Exclusive and any other id Shared.
  // open_dialog selects index 1 for Exclusive, so the order matters.
  return {{"shared",
           "Shared\tthrough the desktop's sound server, with every other program's sound; "
           "the delay goes down to 20 ms"},
          {"exclusive",
           "Exclusive\tthe sound card for the player alone: heard sooner, the delay goes "
           "down to 15 ms; other programs are silent on it meanwhile"}};
}

// Such rows cannot be confirmed, and preset_row never starts on one.
bool heading(const std::string& id) { return id.starts_with("heading:"); }

// The shown text's label: up to its first tab, or all of it.
std::string_view label_of(std::string_view text) { return text.substr(0, text.find('\t')); }

// The text padded with spaces to `width` characters.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  // Width counts code points, not bytes; a longer text is not cut. "Ctrl+S" padded to 15 gets 9
  // spaces.
  const std::size_t chars = verra::utf8_chars(text).size();
  if (chars < width) out.append(width - chars, ' ');
  return out;
}

// The selection rows this product offers.
std::vector<const fretverra_core::selections::Selection*> offered(const Selector& list) {
  // A row with no product is offered by every product.
  std::vector<const fretverra_core::selections::Selection*> out;
  const std::string_view product = product::current().name;
  for (const auto& row : list.rows) {
    if (!row.product || *row.product == product) out.push_back(&row);
  }
  return out;
}

std::string panels_of(const Selector& list) {
  std::string out;
  for (std::size_t i = 0; i < list.panels.size(); ++i) {
    if (i > 0) out += ", ";
    out += list.panels[i];
  }
  return out;
}

// The text without white space at both ends.
std::u32string trimmed(std::u32string chars) {
  while (!chars.empty() && verra::is_white_space(chars.back())) chars.pop_back();
  // Trailing white space is removed first, so the start scan never has to look past the end.
  std::size_t b = 0;
  while (b < chars.size() && verra::is_white_space(chars[b])) ++b;
  return chars.substr(b);
}

// A dialog's answer that is there at once: nothing chosen.
template <class T>
std::future<std::optional<T>> nothing_chosen() {
  // The future is ready at once with no value, so a caller polling it sees a cancel on its next
  // look.
  std::promise<std::optional<T>> none;
  auto answer = none.get_future();
  none.set_value(std::nullopt);
  return answer;
}

// The row a preset chooser starts on: the preset of that shown name, else the first preset.
std::size_t preset_row(const Rows& rows, const std::string& preset_id) {
  // The loop stops at the first row whose label matches. For rows [heading, A, B]: id B gives 2,
  // an unknown id gives 1, and rows that are all headings give 0.
  std::optional<std::size_t> first, named;
  for (std::size_t i = 0; i < rows.size() && !named; ++i) {
    if (heading(rows[i].first)) continue;
    if (!first) first = i;
    if (label_of(rows[i].second) == preset_id) named = i;
  }
  return named ? *named : first.value_or(0);
}

// The chooser of selection `number` (one of the selectors): its rows, the sound's row
// selected, its title and pick.
void selection_rows(Dialog::Choose& c, std::size_t number,
                    const fretverra_core::params::Params& sound) {
  // The caller must check number against SELECTORS.size(). When the current row is null or not
  // offered, selected stays 0.
  const Selector& list = fretverra_core::selections::SELECTORS[number];
  const auto* current = list.current(sound);
  for (const auto* row : offered(list)) {
    if (row == current) c.selected = c.rows.size();
    c.rows.emplace_back(std::string(row->name),
                        std::string(row->name) + "\t" + std::string(row->description));
  }
  // Selector 1 reads "panels", the others "panel".
  c.title = std::string(list.name) + "\nSets the " + panels_of(list) + " panel" +
            (number == 1 ? "s" : "") + ".";
  c.pick = Pick{Pick::Kind::Selection, number};
}

// The MIDI out chooser's OK: the port is kept and, while MIDI out is on, opened at once.
void choose_midi_out_port(App& app, const std::string& id) {
  // The port is stored and kept before any reopen, so a failed open still leaves it chosen for
  // next time.
  app.midi.midi_out_port = id;
  app.keep_setting("midi_out", id);
  // With MIDI out already on, the port is reopened right away; on failure MIDI out is switched off
  // and the reason is shown.
  if (app.midi.midi_out_on) {
    auto reopened = app.reopen_midi_out();
    if (reopened) {
      app.midi.midi_out_lost = false;
      app.status = "MIDI out: sending to " + *reopened + ".";
    } else {
      app.set_midi_out(false);
      app.status = cannot_send(id, reopened.error());
    }
  } else if (!app.files.file_play && !app.composer.osc) {
    app.status = "MIDI out will send to “" + id +
                 "”. Open a MIDI file, then MIDI out sends its notes there.";
  } else {
    app.set_midi_out(true);
  }
}

// The rows of the Files chooser, the level in use selected: the levels, then the endings.
void file_rows(Dialog::Choose& c, const Recordings& rec) {
  // If no level equals the one in use, selected stays 0. The ending rows come after all the
  // levels.
  for (std::size_t i = 0; i < FILE_LEVELS.size(); ++i) {
    const auto& l = FILE_LEVELS[i];
    const bool in_use = l.level == rec.file_level;
    if (in_use) c.selected = i;
    c.rows.emplace_back(std::string(l.label), std::string(in_use ? "(•)" : "( )") + " Level: " +
                                                  std::string(l.label) + "\t" +
                                                  std::string(l.description));
  }
  for (const Ending& e : ENDINGS) {
    c.rows.emplace_back(std::string(e.label),
                        std::string(e.ring_out == rec.ring_out ? "(•)" : "( )") +
                            " Ending: " + std::string(e.label) + "\t" + std::string(e.description));
  }
}

// The Files chooser's OK: the level or the ending of that label, said on the status line.
void choose_file_setting(Recordings& rec, const std::string& id, std::string& status) {
  // An id matching no label changes nothing and leaves the status as it was.
  for (const auto& l : FILE_LEVELS) {
    if (l.label != id) continue;
    rec.file_level = l.level;
    status = "Files: " + std::string(l.label) + " (" + std::string(l.description) + ").";
  }
  for (const Ending& e : ENDINGS) {
    if (e.label != id) continue;
    rec.ring_out = e.ring_out;
    status = "Files: " + std::string(e.label) + " (" + std::string(e.description) + ").";
  }
}

// The touch with another curve shape: Light and Heavy start from the middle amount when the
// shape was neither, and Custom starts from the curve as drawn.
touch::Touch with_shape(const touch::Touch& touch, touch::Shape shape) {
  // Example: from Linear to Light the amount becomes 0.5, while from Heavy to Light the old amount
  // is kept.
  touch::Touch t = touch;
  if ((shape == touch::Shape::Light || shape == touch::Shape::Heavy) &&
      touch.shape != touch::Shape::Light && touch.shape != touch::Shape::Heavy) {
    t.amount = 0.5;
  }
  if (shape == touch::Shape::Custom) t.points = touch.as_drawn();
  t.shape = shape;
  return t;
}

// True while the make-video box is still choosing (nothing started yet).
bool video_choosing(const std::optional<Dialog>& dialog) {
  // Tolerates no dialog, or one of another kind, by answering false.
  const auto* video = dialog ? std::get_if<Dialog::Video>(&dialog->kind) : nullptr;
  return video != nullptr &&
         std::holds_alternative<video::hand::Stage::Choosing>(video->box.stage.now);
}

// The Save dialog's OK: refuses a bad name, asks once before replacing, then saves.
void confirm_save(App& app, Dialog::Save save) {
  // The trimmed name is what is checked and saved; on refusal the dialog reopens with the name as
  // typed and its cursor, and with any pending replace question dropped.
  const std::u32string chars = trimmed(verra::utf8_chars(save.name));
  std::string name;
  for (char32_t ch : chars) verra::append_utf8(name, ch);
  const auto refuse = [&](std::string text) {
    app.status = std::move(text);
    save.replace.reset();
    // confirm_dialog has already closed the dialog, so a refusal must set it again to keep the box
    // open.
    app.dialog = Dialog{std::move(save)};
  };
  if (chars.empty()) return refuse("Type a name for the preset first.");
  const bool has_alnum = std::any_of(chars.begin(), chars.end(),
                                     [](char32_t ch) { return u_isalnum(UChar32(ch)) != 0; });
  if (chars.size() > MOST_NAME_CHARS || !has_alnum) {
    return refuse("Give the preset a name of 1–100 characters with a letter or a number in it.");
  }
  // A preset of the same file name in other capitals is replaced only once the musician has
  // been asked; the save itself writes the new file whole before the old one goes.
  if (!save.replace && app.existing_preset_file(preset_file_name(name))) {
    save.replace = name;
    app.dialog = Dialog{std::move(save)};
    return;
  }
  (void)app.save_preset(name);
}

}  // namespace

// Each case fills one chooser and opens it at the end; the Save, out-of-range Selection and
// unlisted kinds return early, opening the Save box or closing any dialog.
void App::open_dialog(Action::Kind kind, std::size_t number) {
  Dialog::Choose c;
  switch (kind) {
    case K::Presets:
    case K::CompareWith: {
      c.rows = preset_items(data_folder);
      // Compare with leaves selected at 0, which can be a heading row that OK ignores.
      if (kind == K::CompareWith) {
        c.title = "Compare with\nChoose the preset to compare yours with.";
        c.pick = Pick{Pick::Kind::CompareWith, number};
        break;
      }
      c.title = "Preset";
      c.pick = Pick{Pick::Kind::Preset, 0};
      c.selected = preset_row(c.rows, sound.preset_id);
      break;
    }
    case K::SavePreset:
      // The cursor starts after the name's last character, counted in code points.
      dialog = Dialog{Dialog::Save{verra::utf8_chars(sound.preset_id).size(), std::nullopt,
                                   "Save preset", sound.preset_id}};
      return;
    case K::MidiIn: {
      // The empty id stands for closing the input; the match below starts at 1 so it is never
      // selected by name.
      c.rows.emplace_back("", "(no MIDI input)");
      if (platform_.midi_in_ports) {
        for (const std::string& p : platform_.midi_in_ports()) c.rows.emplace_back(p, p);
      }
      for (std::size_t i = 1; i < c.rows.size() && midi.midi_in_name; ++i) {
        if (c.rows[i].first == *midi.midi_in_name) {
          c.selected = i;
          break;
        }
      }
      c.title = "MIDI input";
      c.pick = Pick{Pick::Kind::MidiIn, 0};
      break;
    }
    case K::Output:
      c.rows = output_rows();
      c.selected = mode == player::OutputMode::Exclusive ? 1 : 0;
      c.title = "Sound output";
      c.pick = Pick{Pick::Kind::Output, 0};
      break;
    case K::OpenMidi:
    case K::Play:
      c.rows.emplace_back("browse", "Browse for MIDI…");
      for (auto& [label, path] : midi_choices(data_folder)) {
        c.rows.emplace_back(verra::lossy_utf8(path.string()), std::move(label));
      }
      // Starts on the first file when there is one, else on the browse row.
      c.selected = c.rows.size() > 1 ? 1 : 0;
      c.title = "Open MIDI file";
      c.pick = Pick{Pick::Kind::MidiFile, 0};
      break;
    case K::ReverbType: {
      const auto now_type = reverb_type();
      for (const auto& t : fretverra_core::dsp::reverb_types()) {
        // With no type in use, or none matching, the first row stays selected.
        if (now_type && t.name == *now_type) c.selected = c.rows.size();
        c.rows.emplace_back(std::string(t.name), std::string(t.name) + "\t" + std::string(t.description));
      }
      c.title = "Reverb type";
      c.pick = Pick{Pick::Kind::Reverb, 0};
      break;
    }
    case K::VelocityCurve:
      for (const auto& [name, description] : SHAPE_ROWS) {
        c.rows.emplace_back(std::string(name), std::string(name) + "\t" + std::string(description));
      }
      c.selected = std::size_t(touch.shape);
      c.title = "Velocity curve\nHow hard your MIDI keyboard must be played for each loudness.";
      c.pick = Pick{Pick::Kind::Touch, 0};
      break;
    case K::Files:
      file_rows(c, rec);
      c.title = "Files\nThe files Render and Record write: their level, and how they end.";
      c.pick = Pick{Pick::Kind::Files, 0};
      break;
    case K::Selection: {
      if (number >= fretverra_core::selections::SELECTORS.size()) {
        dialog.reset();
        return;
      }
      selection_rows(c, number, sound.current_sound);
      break;
    }
    case K::Help:
      for (const HelpRow& r : help_rows()) {
        // Keys fill 15 characters and the action 46, so the screen column lines up.
        c.rows.emplace_back(r.keys, padded(r.keys, 15) + " " + padded(r.action, 46) + " " + r.screen);
      }
      c.title = "Help";
      c.pick = Pick{Pick::Kind::Help, 0};
      break;
    default:
      dialog.reset();
      return;
  }
  dialog = Dialog{std::move(c)};
}

// A heading row leaves the dialog open and does nothing. Otherwise the box is moved out and the
// dialog closed before acting, so a handler can open a new dialog, such as an Ask or a reopened
// Save, without it being cleared afterwards.
void App::confirm_dialog() {
  if (!dialog) return;
  if (const auto* c = std::get_if<Dialog::Choose>(&dialog->kind)) {
    if (c->selected < c->rows.size() && heading(c->rows[c->selected].first)) return;
  }
  Dialog box = std::move(*dialog);
  dialog.reset();
  std::visit(
      [&](auto& d) {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, Dialog::Choose>) {
          // A selection past the rows closes the dialog without acting.
          if (d.selected >= d.rows.size()) return;
          confirm_choice(d.pick, std::string(d.rows[d.selected].first));
        } else if constexpr (std::is_same_v<T, Dialog::Save>) {
          confirm_save(*this, std::move(d));
        } else if constexpr (std::is_same_v<T, Dialog::Layer> || std::is_same_v<T, Dialog::Compare> ||
                             std::is_same_v<T, Dialog::Finished>) {
          // OK does not close these boxes; they are put back as they were.
          dialog = std::move(box);
        } else if constexpr (std::is_same_v<T, Dialog::Ask>) {
          if (std::holds_alternative<Then::Quit>(d.then.what)) {
            exit = true;
          } else if (const auto* open = std::get_if<Then::Open>(&d.then.what)) {
            open_preset(open->id);
          } else if (const auto* del = std::get_if<Then::Delete>(&d.then.what)) {
            delete_preset_file(del->path, del->name);
          }
        } else if constexpr (std::is_same_v<T, Dialog::Video>) {
          dialog = std::move(box);
          // OK starts the video only while the box is still choosing; otherwise it just stays
          // open.
          if (video_choosing(dialog)) video_box(0);
        }
        // Curve and About close: the curve's bars were applied while it was edited.
      },
      box.kind);
}

void App::confirm_choice(const Pick& pick, const std::string& id) {
  switch (pick.kind) {
    case Pick::Kind::Preset:
      // Unsaved changes turn the choice into a question whose OK opens the preset.
      if (unsaved()) {
        dialog = Dialog{Dialog::Ask{"Open preset", Then{Then::Open{id}},
                                    "Open this preset? The changes you have made are not saved."}};
      } else {
        open_preset(id);
      }
      return;
    case Pick::Kind::MidiIn:
      // The choice is kept even when it is the empty "no input" id, so the next start also opens
      // none.
      keep_setting("midi_in", id);
      midi.lost_midi_in.reset();
      if (id.empty()) {
        midi.close_input();
        load_touch("");
        status = "MIDI input closed.";
      } else {
        connect_midi(id);
      }
      return;
    case Pick::Kind::Output:
      set_output(id == "exclusive" ? player::OutputMode::Exclusive : player::OutputMode::Shared);
      return;
    case Pick::Kind::MidiFile:
      if (id != "browse") {
        load_file(std::filesystem::path(id), false);
        return;
      }
      // A missing chooser program is reported only when no browse is already waiting; a pending
      // answer is left to finish.
      if (auto missing = no_chooser("file"); missing && !file_answer) {
        status = *missing;
        return;
      }
      // At most one browse runs at a time: a second Browse while one is pending only repeats the
      // hint.
      if (!file_answer) {
        const std::optional<std::string> folder = settings.get("midi_folder");
        if (platform_.browse_midi) {
          file_answer = platform_.browse_midi(folder, files.midi_file);
        } else {
          // No file dialog here: the answer is a cancel, which the next frame reports.
          file_answer = nothing_chosen<std::filesystem::path>();
        }
      }
      status = "Choose a MIDI file in the window that opened.";
      return;
    case Pick::Kind::Reverb:
      // An unknown name does nothing; undo is pushed only once a type matches, before its values
      // are set. The results of set are not checked.
      for (const auto& t : fretverra_core::dsp::reverb_types()) {
        if (t.name != id) continue;
        push_undo();
        for (std::size_t i = 0; i < REVERB_KEYS.size(); ++i) {
          (void)sound.current_sound.set(REVERB_KEYS[i], t.values[i]);
        }
        // Stamping rebuild_at with the current time marks the sound for rebuilding.
        sound.rebuild_at = now();
        status = "Reverb: " + std::string(t.name) + ".";
        return;
      }
      return;
    case Pick::Kind::Touch:
      for (const auto& [shape, name] : touch::SHAPES) {
        if (name != id) continue;
        set_touch(with_shape(touch, shape));
        status = "Velocity curve: " + std::string(name) + ".";
        return;
      }
      return;
    case Pick::Kind::Files:
      choose_file_setting(rec, id, status);
      return;
    case Pick::Kind::Selection: {
      // An out-of-range payload or an unknown id leaves the sound and the undo history untouched.
      if (pick.payload >= fretverra_core::selections::SELECTORS.size()) return;
      const Selector& list = fretverra_core::selections::SELECTORS[pick.payload];
      const auto* row = list.find(id);
      if (!row) return;
      push_undo();
      list.apply(*row, sound.current_sound);
      sound.rebuild_at = now();
      status = std::string(list.name) + ": " + std::string(row->name) + ". It set " + panels_of(list) +
               "; Undo takes it back.";
      return;
    }
    case Pick::Kind::Help: return;
    case Pick::Kind::CompareWith: start_compare(id); return;
    case Pick::Kind::MidiOut: choose_midi_out_port(*this, id); return;
  }
}

// The checks run in order: Curve cancels the edit; the Compare with chooser during a comparison
// returns to the Compare box; a Save box with a pending replace only drops the question and stays
// open; the Compare box ends the comparison; the Video box gets 1 while choosing and 3 otherwise;
// anything else just closes.
void App::cancel_dialog() {
  if (!dialog) return;
  if (std::holds_alternative<Dialog::Curve>(dialog->kind)) {
    cancel_curve();
  } else if (auto* c = std::get_if<Dialog::Choose>(&dialog->kind);
             c && c->pick.kind == Pick::Kind::CompareWith && sound.compare) {
    dialog = Dialog{Dialog::Compare{}};
  } else if (auto* s = std::get_if<Dialog::Save>(&dialog->kind); s && s->replace) {
    s->replace.reset();
  } else if (std::holds_alternative<Dialog::Compare>(dialog->kind)) {
    end_compare();
    dialog.reset();
  } else if (std::holds_alternative<Dialog::Video>(dialog->kind)) {
    video_box(video_choosing(dialog) ? 1 : 3);
  } else {
    dialog.reset();
  }
}

std::optional<std::string> App::no_chooser(std::string_view what) const {
  // With no platform check at all, a chooser counts as available.
  const auto program = platform_.chooser_missing ? platform_.chooser_missing() : std::nullopt;
  if (!program) return std::nullopt;
  return "No " + std::string(what) + " chooser can open: install " + *program +
         " (sudo apt-get install " + *program + "), the program that shows it.";
}

// Wraps the platform's picture and colour browsers so every later call first checks for a missing
// chooser program, and answers with nothing chosen plus a status message when there is none. The
// wrappers hold this App's pointer, so they must not run after the App is gone; callbacks that are
// unset stay unset.
void App::guard_choosers() {
  if (auto choose = platform_.browse_picture) {
    platform_.browse_picture = [this, choose](const std::optional<std::filesystem::path>& folder) {
      if (auto missing = no_chooser("file")) {
        status = *missing;
        return nothing_chosen<std::filesystem::path>();
      }
      return choose(folder);
    };
  }
  if (auto pick = platform_.browse_colour) {
    platform_.browse_colour = [this, pick](std::array<std::uint8_t, 3> start) {
      if (auto missing = no_chooser("color")) {
        status = *missing;
        return nothing_chosen<std::array<std::uint8_t, 3>>();
      }
      return pick(start);
    };
  }
}

}  // namespace fretverra::live
