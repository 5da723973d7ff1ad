// The open box: picked by the dialog's kind, drawn in the pop-up frame, and what its body
// reported carried out after the whole box is drawn.
#include <imgui_internal.h>

#include <algorithm>
#include <cstdlib>

#include "app/gui/boxes.h"
#include "app/gui/gui.h"
#include "app/gui/guide.h"
#include "app/gui/popup.h"
#include "app/gui/saved_box.h"
#include "app/gui/video_box.h"
#include "app/live/labels.h"
#include "app/live/preset_names.h"
#include "app/product.h"
#include "engine/params_table.h"

namespace fretverra::live::gui {
namespace {

using K = Action::Kind;

bool pointer_acted() {
  const ImGuiIO& io = ImGui::GetIO();
  if (io.MouseDelta.x != 0.0f || io.MouseDelta.y != 0.0f) return true;
  for (bool clicked : io.MouseClicked) {
    if (clicked) return true;
  }
  return false;
}

std::string ask_title(const Then& then) {
  if (std::holds_alternative<Then::Quit>(then.what)) return "Exit " + std::string(product::current().name);
  if (std::holds_alternative<Then::Open>(then.what)) return "Open preset";
  return "Delete preset";
}

// Puts the text on the clipboard: none, or why it could not.
std::optional<std::string> copied(App& a, const std::string& words) {
  auto* desk = a.desktop_services();
  if (!desk) return "no clipboard";
  auto done = desk->copy(words);
  if (!done) return done.error();
  return std::nullopt;
}

// The Help box: its guide, About and Close buttons.
void show_help(App& a, const Dialog::Choose& shown, Outcome& outcome) {
  HelpPress press = HelpPress::None;
  PopUp{shown.title, 980.0f}.show([&] { press = help_body(a.help_rows(), product::current().about); });
  switch (press) {
    case HelpPress::Guide: {
      const bool plugin = a.mode == player::OutputMode::Host;
      if (auto said = guide::open_guide(guide::program_file(plugin, std::getenv("PATH")), a.desktop_services()))
        a.status = *said;
      outcome.act(Action::of(K::Cancel));
      break;
    }
    case HelpPress::About: outcome.act(Action::of(K::About)); break;
    case HelpPress::Close: outcome.act(Action::of(K::Cancel)); break;
    case HelpPress::None: break;
  }
}

// A choice list: its heading, its rows (described for presets) and the backdrop that cancels.
void show_choices(Gui& g, const Dialog::Choose& shown, Outcome& outcome) {
  const auto parts = heading_and_note(shown.title);
  const std::string& heading = parts.first;
  const std::string& note = parts.second;
  const bool described = shown.pick.kind == Pick::Kind::Preset;
  const bool scroll = g.shown_row != shown.selected;
  g.shown_row = shown.selected;
  std::optional<std::size_t> hovered;
  // The key handler moves the highlight and chooses with Enter and Space: the toolkit's own
  // keyboard navigation stays out of the box, so that it neither frames another row nor
  // presses the backdrop or Cancel with the same keys, and its highlight is not drawn (an
  // arrow key would otherwise frame the box's scrolling body).
  ImGui::PushItemFlag(ImGuiItemFlags_NoNav, true);
  ImGui::GetCurrentContext()->NavDisableHighlight = true;
  const bool backdrop = PopUp{heading, described ? 600.0f : 1180.0f}.show(
      [&] { choice_body(shown, described, note, hovered, outcome, scroll); });
  ImGui::PopItemFlag();
  if (backdrop) outcome.act(Action::of(K::Cancel));
}

// A slot's layer box: its step, or Close from the backdrop.
void show_layer(App& a, const Dialog::Layer& layer, Outcome& outcome) {
  const std::size_t s = std::min<std::size_t>(layer.slot, 3);
  const std::string name =
      preset_name_of(s == a.sound.edited ? a.sound.preset_id : a.sound.slots[s].name);
  std::optional<LayerEdit> edit;
  const bool backdrop = PopUp{"Slot " + slot_letter(s) + ": " + name, 600.0f}.show(
      [&] { edit = layer_body(a.sound.slots[s].in_use, a.sound.slots[s].layer); });
  if (backdrop) edit = LayerEdit{LayerEdit::Kind::Close, 0};
  if (edit) outcome.act(Action::layer_step(static_cast<std::uint8_t>(s), *edit));
}

// A knob's curve along the keyboard: made flat, shifted or a bar drawn, then OK or Cancel.
void show_curve(Gui& g, App& a, const Dialog::Curve& curve, Outcome& outcome) {
  const std::string knob = curve.knob;
  const std::size_t selected = curve.bar;
  const auto index = fretverra_core::params::find_row(knob);
  if (!index) return;
  const verra::ParamSpec& row = fretverra_core::params::PARAMS[*index];
  const verra::Bars bars = a.curve_values(knob);
  const ImGuiIO& io = ImGui::GetIO();
  const bool fine = a.fine || io.KeyShift || io.KeyAlt || io.KeyCtrl;
  CurveReport report;
  PopUp{label(knob) + " along the keyboard", 640.0f}.show(
      [&] { report = curve_body(knob, row, bars, selected, fine, pointer_acted(), g.wheel_steps); });
  const double step = curve_step(row.max - row.min);
  if (report.flat) {
    verra::Bars flat;
    flat.fill(flat_value(bars, step, row.min, row.max));
    a.put_curve_values(knob, flat);
    a.status = label(knob) + ": no curve. It is the same on every key.";
  } else if (report.shift != 0.0) {
    const double by = shift_within(bars, report.shift, row.min, row.max);
    verra::Bars moved = bars;
    for (double& b : moved) b += by;
    a.put_curve_values(knob, moved);
  }
  if (report.bar && report.bar->first < 8) {
    verra::Bars drawn = a.curve_values(knob);
    drawn[report.bar->first] = snapped(report.bar->second, step, row.min, row.max);
    a.put_curve_values(knob, drawn);
    if (a.dialog) {
      if (auto* still = std::get_if<Dialog::Curve>(&a.dialog->kind)) still->bar = report.bar->first;
    }
  }
  if (report.ok) outcome.act(Action::of(*report.ok ? K::Ok : K::Cancel));
}

// The About box: copy the details, the credits, a link opened, or closed.
void show_about(Gui& g, App& a, const Dialog::About& shown, Outcome& outcome) {
  AboutPress press;
  const ImTextureID picture = g.textures ? icon(*g.textures) : nullptr;
  const bool backdrop = PopUp{"", 600.0f}.show(
      [&] { press = about_body(shown, a.mode == player::OutputMode::Host, picture); });
  switch (press.kind) {
    case AboutPress::Kind::Copy: outcome.act(Action::of(K::CopyDetails)); break;
    case AboutPress::Kind::Credits: a.dialog = Dialog{Dialog::About{shown.copied, !shown.more}}; break;
    case AboutPress::Kind::Close: outcome.act(Action::of(K::Cancel)); break;
    case AboutPress::Kind::Link:
      if (auto* desk = a.desktop_services()) {
        if (auto opened = desk->open(press.link); !opened) a.status = opened.error();
      }
      break;
    case AboutPress::Kind::None:
      if (backdrop) outcome.act(Action::of(K::Cancel));
      break;
  }
}

// The Compare box, its reports carried out after it is drawn.
void show_compare(Gui& g, App& a, Outcome& outcome) {
  if (!a.sound.compare) return;
  const Compare& c = *a.sound.compare;
  const bool playing = file_playing(a.files.file_play);
  const ImGuiIO& io = ImGui::GetIO();
  const bool fine = a.fine || io.KeyShift || io.KeyCtrl || io.KeySuper;
  CompareReport report;
  PopUp{"Compare " + c.your_name + " with " + c.their_name, 1060.0f, true, false}.show([&] {
    report = compare_body(c, a.sound.current_sound, fine, g.wheel_steps, pointer_acted(),
                          a.files.file_play.has_value(), playing);
  });
  g.carry_out_compare(report);
  if (report.action) outcome.act(*report.action);
}

// The box that tells where a render's audio was saved: closed, or the file opened or shown.
void show_finished(Gui& g, App& a, const Dialog::Finished& saved) {
  const std::string path = saved.path.string();
  const std::optional<std::string> note =
      saved.text.empty() ? std::nullopt : std::optional<std::string>(saved.text);
  video::hand::CopyNote copy_note = saved.copy;
  std::optional<std::uint8_t> press;
  auto copy = [&](const std::string& words) { return copied(a, words); };
  bool soon = false;
  PopUp{"Render to audio", 600.0f}.show(
      [&] { press = saved_ui("Audio saved", path, note, copy_note, "Play", a.now(), copy, soon); });
  g.repaint_soon = g.repaint_soon || soon;
  if (!a.dialog || !std::holds_alternative<Dialog::Finished>(a.dialog->kind)) return;
  std::get<Dialog::Finished>(a.dialog->kind).copy = copy_note;
  if (press == SAVED_CLOSE) {
    a.dialog.reset();
  } else if (press == SAVED_OPEN || press == SAVED_SHOW) {
    auto* desk = a.desktop_services();
    verra::Status done = desk ? (press == SAVED_OPEN ? desk->open(path) : desk->show_in_folder(path))
                              : verra::Status(verra::err("no desktop to open it with"));
    if (!done) a.status = without_full_stops(done.error()) + ". The file is " + path + ".";
  }
}

// The make-video box.
void show_video(Gui& g, App& a, Dialog::Video& making) {
  std::optional<std::uint8_t> press;
  auto copy = [&](const std::string& words) { return copied(a, words); };
  bool soon = false;
  PopUp{"Make a song video", 600.0f}.show(
      [&] { press = video_body(making.box, g.video_ui, g.textures, a.picture_chooser(), a.colour_chooser(),
                                  a.now(), copy, soon); });
  g.repaint_soon = g.repaint_soon || soon;
  if (press) a.video_box(*press);
}

}  // namespace

std::string without_full_stops(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

void Gui::dialog() {
  if (!app || !app->dialog) return;
  App& a = *app;
  Outcome outcome;
  Dialog& d = *a.dialog;

  // The box of the dialog's kind, drawn; what its body reports lands in `outcome`. Each box
  // works on a copy of its state where the body may replace the dialog.
  if (auto* list = std::get_if<Dialog::Choose>(&d.kind)) {
    const Dialog::Choose shown = *list;
    if (shown.pick.kind == Pick::Kind::Help) show_help(a, shown, outcome);
    else show_choices(*this, shown, outcome);
  } else if (auto* entry = std::get_if<Dialog::Save>(&d.kind)) {
    const Dialog::Save shown = *entry;
    PopUp{shown.title, 560.0f}.show([&] { name_body(shown, outcome); });
  } else if (auto* layer = std::get_if<Dialog::Layer>(&d.kind)) {
    show_layer(a, *layer, outcome);
  } else if (auto* curve = std::get_if<Dialog::Curve>(&d.kind)) {
    show_curve(*this, a, *curve, outcome);
  } else if (auto* about = std::get_if<Dialog::About>(&d.kind)) {
    const Dialog::About shown = *about;
    show_about(*this, a, shown, outcome);
  } else if (std::holds_alternative<Dialog::Compare>(d.kind)) {
    show_compare(*this, a, outcome);
  } else if (auto* ask = std::get_if<Dialog::Ask>(&d.kind)) {
    const Dialog::Ask shown = *ask;
    if (PopUp{ask_title(shown.then), 520.0f}.show([&] { confirm_body(shown, outcome); }))
      outcome.act(Action::of(K::Cancel));
  } else if (auto* saved = std::get_if<Dialog::Finished>(&d.kind)) {
    show_finished(*this, a, *saved);
  } else if (auto* making = std::get_if<Dialog::Video>(&d.kind)) {
    show_video(*this, a, *making);
  }

  // What the box reported, carried out after the whole box is drawn.
  switch (outcome.kind) {
    case Outcome::Kind::None: break;
    case Outcome::Kind::Confirm:
      if (outcome.row && a.dialog) {
        if (auto* list = std::get_if<Dialog::Choose>(&a.dialog->kind)) list->selected = *outcome.row;
      }
      act(Action::of(K::Ok));
      break;
    case Outcome::Kind::Act: act(outcome.action); break;
  }
}

void Gui::carry_out_compare(const CompareReport& report) {
  if (!app || !app->sound.compare) return;
  App& a = *app;
  if (report.row) a.compare_set(report.row->first, report.row->second);
  if (report.blend) {
    a.sound.compare->blend = std::clamp(*report.blend, 0.0, 1.0);
    const auto rows = a.sound.compare->rows;
    for (const auto& [panel, key] : rows) {
      const auto& locked = a.sound.compare->locked;
      if (std::find(locked.begin(), locked.end(), key) == locked.end()) {
        a.compare_set(key, a.sound.compare->blend);
      }
    }
  }
  if (report.lock) {
    auto& locked = a.sound.compare->locked;
    const auto it = std::find(locked.begin(), locked.end(), *report.lock);
    if (it != locked.end()) {
      locked.erase(it);
    } else {
      locked.push_back(*report.lock);
    }
  }
  auto undo_once = [&] {
    if (!a.sound.compare->taken_any) {
      a.push_undo();
      a.sound.compare->taken_any = true;
    }
  };
  if (report.hidden_theirs) {
    undo_once();
    const auto& source = *report.hidden_theirs ? a.sound.compare->theirs : a.sound.compare->yours;
    for (std::size_t i = 0; i < fretverra_core::params::PARAMS.size(); ++i) {
      const auto name = fretverra_core::params::PARAMS[i].name;
      if (Compare::unseen(name)) (void)a.sound.current_sound.set(name, source.values[i]);
    }
    a.sound.rebuild_at = a.now() + std::chrono::milliseconds(100);
  }
  if (report.put_back) {
    if (a.sound.current_sound == a.sound.compare->yours) {
      a.sound.compare->blend = 0.0;
    } else {
      undo_once();
      a.sound.current_sound = a.sound.compare->yours;
      a.sound.rebuild_at = a.now();
      a.sound.compare->blend = 0.0;
    }
  }
  if (report.save_new) {
    a.end_compare();
    act(Action::of(K::SavePreset));
  }
}

}  // namespace fretverra::live::gui
