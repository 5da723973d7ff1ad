// Actions: each one carried out at once on the window's thread.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "app/core/action.h"
#include "app/core/app.h"
#include "app/live/knob_values.h"
#include "app/live/labels.h"
#include "app/product.h"
#include "base/numfmt.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

using K = Action::Kind;

// The eight equaliser band keys, which EqFlat checks and zeroes together.
constexpr std::array<std::string_view, 8> EQ_KEYS{"eq_63", "eq_125", "eq_250", "eq_500",
                                                   "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};
constexpr float MOST_VOLUME_DB = 18.0f;

// Each call moves the volume by the step and clamps it, so VolumeUp at +18 stays at +18. The value
// also goes to the player's stats, and the status puts a plus sign on zero and above, as in
// "Volume +3 dB.".
void step_volume(App& app, float step) {
  app.volume_db = std::clamp(app.volume_db + step, -MOST_VOLUME_DB, MOST_VOLUME_DB);
  app.player->stats->volume.store(app.volume_db);
  app.status = "Volume " + std::string(app.volume_db >= 0.0f ? "+" : "") +
               verra::fmt_fixed(app.volume_db, 0) + " dB.";
}

// With no file loaded, Play opens the MIDI file chooser. A playing file is stopped. A stopped file
// is loaded again from its path, and then its start point and MIDI out are put back.
void play_action(App& app) {
  if (!app.files.file_play) {
    app.open_dialog(K::OpenMidi, 0);
    return;
  }
  if (file_playing(app.files.file_play)) {
    // MIDI out goes off and the player panics around the stop, so no note is left sounding.
    app.set_midi_out(false);
    app.files.file_play->transport->stop();
    app.player->panic();
    app.status = "Stopped. Play starts again from the start point, or from the beginning.";
    return;
  }
  // The path, the start point and the MIDI out wish are copied before load_file, so the steps
  // after it don't depend on what the reload leaves in file_play.
  const std::filesystem::path path = app.files.file_play->path;
  const std::optional<double> start = app.files.file_play->start_point;
  const bool out_wanted = app.midi.midi_out_on;
  app.load_file(path, true);
  if (start) app.set_origin(true, *start);
  if (out_wanted) app.set_midi_out(true);
}

// Undo: the layout before a layered preset, else the last sound pushed.
void undo_action(App& app) {
  // A kept layout goes before the stack of sounds. It is moved out and reset before
  // restore_layout, so it can be undone only once.
  if (app.sound.kept_layout) {
    Layout layout = std::move(*app.sound.kept_layout);
    app.sound.kept_layout.reset();
    app.restore_layout(std::move(layout));
    app.status = "The slots and layers are back as they were before the layered preset.";
  } else if (app.sound.undo.empty()) {
    app.status = "Nothing to undo.";
  } else {
    // Takes the top sound back and sets rebuild_at to now. For example, with three sounds pushed,
    // Undo says "Undone. 2 more can be undone."
    app.sound.current_sound = std::move(app.sound.undo.back());
    app.sound.undo.pop_back();
    app.sound.rebuild_at = app.now();
    app.status = app.sound.undo.empty()
                     ? std::string("Undone.")
                     : "Undone. " + std::to_string(app.sound.undo.size()) + " more can be undone.";
  }
}

// A step of a slot's layer settings; from outside the slot's box, the box is open for the step
// only.
void layer_step(App& app, const Action& action) {
  // The slot is capped at 3, so any larger byte edits slot 3.
  const std::size_t slot = std::min<std::size_t>(action.byte, 3);
  const auto* box = app.dialog ? std::get_if<Dialog::Layer>(&app.dialog->kind) : nullptr;
  if (box && box->slot == slot) {
    app.layer_edit(action.edit);
    return;
  }
  // Otherwise any open dialog is set aside and a layer box for the slot is opened so that
  // layer_edit applies to it. Afterwards the previous dialog, or none, is put back.
  std::optional<Dialog> was = std::move(app.dialog);
  app.dialog = Dialog{Dialog::Layer{slot, 0, 0}};
  app.layer_edit(action.edit);
  app.dialog = std::move(was);
}

// MIDI out: off when on; on when there is no file and no composer to send or the port is
// there; else the chooser of ports.
void midi_out_action(App& app) {
  if (app.midi.midi_out_on) {
    app.set_midi_out(false);
  } else if ((!app.files.file_play && !app.composer.osc) || app.midi_out_connected()) {
    app.set_midi_out(true);
  } else {
    const std::string port = app.midi.midi_out_port;
    app.choose_midi_out();
    // The status names the saved port only when a port had been set and the chooser actually
    // opened.
    if (!port.empty() && app.dialog) {
      app.status = "The MIDI port “" + port + "” isn't connected. Choose another.";
    }
  }
}

// Shows the last saved video in the file manager while the status line still announces it.
void show_video(App& app) {
  // Saved::shown gives a path only while the status still announces the saved video; otherwise
  // nothing happens.
  const auto shown = video::hand::Saved::shown(app.video.saved_video, app.status);
  if (!shown) return;
  const std::string path = verra::lossy_utf8(shown->string());
  // Starts out as the failure, so without desktop services the message names the path. A service's
  // own result replaces it.
  verra::Status done = verra::err("The desktop could not open " + path);
  if (auto* services = app.desktop_services()) done = services->show_in_folder(path);
  if (!done) app.status = verra::without_end_dots(done.error()) + ". The video is " + path + ".";
}

// Copies the details text and marks the About box as copied.
void copy_details(App& app) {
  auto* services = app.desktop_services();
  // With no desktop services, the copy counts as failed with a no-clipboard error, and the dialog
  // is left as it was.
  const verra::Status copied = services ? services->copy(app.details())
                                        : verra::Status(verra::err("there is no clipboard here"));
  if (!copied) {
    app.status = "The details could not be copied: " + verra::without_end_dots(copied.error()) + ".";
    return;
  }
  const auto* about = app.dialog ? std::get_if<Dialog::About>(&app.dialog->kind) : nullptr;
  const bool more = about && about->more;
  // Opens the About box marked as copied and keeps its more flag if the box was already open, so
  // copying from elsewhere opens the box too.
  app.dialog = Dialog{Dialog::About{true, more}};
}

// The actions that open a dialog.
bool opens_dialog(Action::Kind kind) {
  // run_action checks this list first. These kinds go to open_dialog with the action's number and
  // reach no other handler.
  switch (kind) {
    case K::Presets:
    case K::SavePreset:
    case K::MidiIn:
    case K::Output:
    case K::OpenMidi:
    case K::Help:
    case K::ReverbType:
    case K::VelocityCurve:
    case K::Selection:
    case K::Files:
    case K::CompareWith: return true;
    default: return false;
  }
}

// The actions on the edited sound: resets, variations, undo, the flat equaliser and curve.
bool sound_action(App& app, const Action& action) {
  switch (action.kind) {
    case K::ResetSlider: {
      const auto key = app.selected();
      // Only the selected slider goes back to the opened preset's value, with no undo pushed. With
      // nothing selected, nothing changes.
      if (key) app.set_knob_to(*key, app.sound.opened_sound.get(*key), false);
      return true;
    }
    case K::ResetSound:
      // push_undo comes before each change to the sound, so Undo restores the sound as it was.
      app.push_undo();
      // Only sound knobs that Params can index are copied back from the opened preset, and the
      // rest of current_sound stays. ResetAll, by contrast, copies the whole preset.
      for (std::string_view key : sound_knobs()) {
        if (auto row = fretverra_core::params::Params::index(key)) {
          (void)app.sound.current_sound.set(key, app.sound.opened_sound.values[*row]);
        }
      }
      app.sound.rebuild_at = app.now();
      app.status = "The sound sliders are back to the preset " + app.sound.preset_id +
                   ". Undo takes them back.";
      return true;
    case K::ResetAll:
      app.push_undo();
      app.sound.current_sound = app.sound.opened_sound;
      app.sound.rebuild_at = app.now();
      app.status =
          "All sliders are back to the preset " + app.sound.preset_id + ". Undo takes them back.";
      return true;
    case K::Vary:
      app.push_undo();
      // Vary rolls around the current values with 0.03 and 0.08. Randomize below rolls around the
      // opened preset with 0.1 and 0.25.
      app.roll(app.sound.current_sound.values, 0.03, 0.08);
      app.status = "The sound is varied slightly. Undo takes it back.";
      return true;
    case K::Randomize:
      app.push_undo();
      app.roll(app.sound.opened_sound.values, 0.1, 0.25);
      app.status = "Randomized around the preset " + app.sound.preset_id + ". Undo takes it back.";
      return true;
    case K::Undo: undo_action(app); return true;
    case K::EqFlat: {
      // Every band within 1e-9 of zero counts as flat. In that case nothing is pushed to undo and
      // the status stays as it was.
      const bool flat = std::all_of(EQ_KEYS.begin(), EQ_KEYS.end(), [&](std::string_view k) {
        return std::abs(app.sound.current_sound.get(k)) <= 1e-9;
      });
      if (flat) return true;
      app.push_undo();
      for (std::string_view k : EQ_KEYS) (void)app.sound.current_sound.set(k, 0.0);
      app.sound.rebuild_at = app.now();
      app.status = "The equalizer is flat.";
      return true;
    }
    case K::CurveFlat: {
      const auto* curve = app.dialog ? std::get_if<Dialog::Curve>(&app.dialog->kind) : nullptr;
      // Works only while a curve dialog is open. The rebuild and the status happen only when
      // set_curve reports a change.
      if (!curve) return true;
      if (app.sound.current_sound.set_curve(curve->knob, verra::Bars{})) {
        app.sound.rebuild_at = app.now();
        app.status = label(curve->knob) + ": no curve. It is the same on every key.";
      }
      return true;
    }
    default: return false;
  }
}

// The MIDI file's transport: Play, the start point, the jumps.
bool file_action(App& app, const Action& action) {
  switch (action.kind) {
    case K::Play: play_action(app); return true;
    case K::ClearStart:
      if (app.files.file_play) app.set_origin(false, 0.0);
      return true;
    case K::PlayFromStart:
      if (!app.files.file_play) return true;
      if (file_playing(app.files.file_play)) {
        // While the file plays, this seeks to the start point, or to 0 when there is none. When it
        // is stopped, it plays just as Play does.
        app.files.file_play->transport->seek(app.files.file_play->start_point.value_or(0.0));
      } else {
        play_action(app);
      }
      return true;
    case K::Jump:
      // Only a stopped file refuses the jump. A playing file, or no file at all, passes the
      // seconds to jump_file.
      if (app.files.file_play && !file_playing(app.files.file_play)) {
        app.status = "The file is stopped. Play it, then , and . move 5 seconds back or on.";
      } else {
        app.jump_file(double(action.seconds));
      }
      return true;
    default: return false;
  }
}

// The slots and their layers.
bool slot_action(App& app, const Action& action) {
  switch (action.kind) {
    case K::EditSlot: {
      // MIDI out goes off before the switch. The transport returns to its origin only if a
      // different slot was chosen, MIDI out wasn't wanted, and switch_slot reports success.
      const bool out_wanted = app.midi.midi_out_on;
      const std::size_t before = app.sound.edited;
      app.set_midi_out(false);
      const bool switched = app.switch_slot(action.number);
      if (action.number != before && !out_wanted && switched) app.to_origin();
      return true;
    }
    case K::ToggleLayer: app.toggle_layer(action.number); return true;
    case K::LayerSettings: app.dialog = Dialog{Dialog::Layer{action.number, 0, 0}}; return true;
    case K::LayerStep: layer_step(app, action); return true;
    case K::Solo: app.solo_or_mute(action.number, true); return true;
    case K::SlotMute: app.solo_or_mute(action.number, false); return true;
    case K::KeyboardMode: app.switch_keys(action.number); return true;
    case K::UseRoom: app.use_room(action.number); return true;
    case K::CopyToSlot: app.copy_to_slot(action.number); return true;
    default: return false;
  }
}

// What is heard and where it goes: notes off, the keyboard take, delay, mute, volume,
// dynamics, MIDI out, recording and rendering.
bool output_action(App& app, const Action& action) {
  switch (action.kind) {
    case K::AllNotesOff:
      app.player->panic();
      app.status = "All notes off.";
      return true;
    case K::TakeRecord: app.take_record(); return true;
    case K::TakePlay: app.take_play(); return true;
    case K::TakeLoop: {
      // The loop flag is shared through an atomic. It is flipped with a load and a separate store,
      // and the status says which way it now stands.
      const bool on = !app.keyboard.take_loop->load();
      app.keyboard.take_loop->store(on);
      app.status = on ? "Loop on: Play plays the keyboard's take round and round."
                      : "Loop off: Play plays the keyboard's take once.";
      return true;
    }
    // Steps of 0.005 either way; set_delay receives the new value and decides what to keep.
    case K::DelayShorter: app.set_delay(app.delay - 0.005); return true;
    case K::DelayLonger: app.set_delay(app.delay + 0.005); return true;
    case K::Mute:
      app.mute = !app.mute;
      // The player counts as muted while Mute or MIDI out is on, so unmuting while MIDI out is on
      // keeps the player silent.
      app.player->stats->muted.store(app.mute || app.midi.midi_out_on);
      app.status = app.mute ? "Muted. " + std::string(product::current().name) +
                                  " is still playing; Mute again unmutes it."
                            : std::string("Unmuted.");
      return true;
    case K::VolumeDown: step_volume(app, -1.0f); return true;
    case K::VolumeUp: step_volume(app, 1.0f); return true;
    case K::DynamicsDown: app.step_dynamics(false); return true;
    case K::DynamicsUp: app.step_dynamics(true); return true;
    case K::MidiOut: midi_out_action(app); return true;
    case K::MidiOutPort: app.choose_midi_out(); return true;
    case K::Render: app.render_file(); return true;
    case K::Record: app.record(); return true;
    default: return false;
  }
}

// The window's own: the OSC line, presets, sliders, fine mode, videos, the About box, quitting,
// OK and Cancel.
bool window_action(App& app, const Action& action) {
  switch (action.kind) {
    case K::OscState: app.osc_now(); return true;
    case K::Quit:
      // With unsaved changes, Quit asks first instead of setting exit.
      if (app.unsaved()) {
        app.ask_quit();
      } else {
        app.exit = true;
      }
      return true;
    case K::Sliders: app.set_sliders(action.byte); return true;
    // Cycles 1, 2, 3 and back to 1: for example, 3 % 3 + 1 is 1.
    case K::NextSliders: app.set_sliders(std::uint8_t(app.sliders % 3 + 1)); return true;
    case K::Fine:
      app.fine = !app.fine;
      app.status = app.fine
                       ? "Fine mode: the wheel and the arrows move one fine step. Fine turns it off."
                       : "Fine mode is off.";
      return true;
    case K::DeletePreset: app.delete_preset(); return true;
    case K::PreviousPreset: app.step_preset(false); return true;
    case K::NextPreset: app.step_preset(true); return true;
    case K::MakeVideo: app.make_video(); return true;
    case K::ShowVideo: show_video(app); return true;
    case K::Ok: app.confirm_dialog(); return true;
    case K::Cancel: app.cancel_dialog(); return true;
    case K::About: app.dialog = Dialog{Dialog::About{false, false}}; return true;
    case K::CopyDetails: copy_details(app); return true;
    case K::CompareSwitch:
      // Passes true only when a comparison exists and its sound isn't already being heard, so each
      // press switches sides.
      app.compare_hear(app.sound.compare.has_value() && !app.sound.compare->hearing_theirs);
      return true;
    default: return false;
  }
}

}  // namespace

// In the hosted mode, window-only kinds return at once. Dialog openers come next, then each group
// in turn. The first group that handles the kind ends the chain, and a kind that no group handles
// does nothing.
void App::run_action(Action action) {
  if (mode == player::OutputMode::Host && host_barred(action.kind)) return;
  if (opens_dialog(action.kind)) {
    open_dialog(action.kind, action.number);
    return;
  }
  if (sound_action(*this, action)) return;
  if (file_action(*this, action)) return;
  if (slot_action(*this, action)) return;
  if (output_action(*this, action)) return;
  (void)window_action(*this, action);
}

}  // namespace fretverra::live
