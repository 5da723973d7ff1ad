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

constexpr std::array<std::string_view, 8> EQ_KEYS{"eq_63", "eq_125", "eq_250", "eq_500",
                                                   "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};
constexpr float MOST_VOLUME_DB = 18.0f;

}  // namespace

void App::step_volume(float step) {
  volume_db = std::clamp(volume_db + step, -MOST_VOLUME_DB, MOST_VOLUME_DB);
  player->stats->volume.store(volume_db);
  status = "Volume " + std::string(volume_db >= 0.0f ? "+" : "") + verra::fmt_fixed(volume_db, 0) +
           " dB.";
}

void App::play_action() {
  if (!file_play) {
    open_dialog(K::OpenMidi, 0);
    return;
  }
  if (file_playing(file_play)) {
    set_midi_out(false);
    file_play->transport->stop();
    player->panic();
    status = "Stopped. Play starts again from the start point, or from the beginning.";
    return;
  }
  const std::filesystem::path path = file_play->path;
  const std::optional<double> start = file_play->start_point;
  const bool out_wanted = midi_out_on;
  load_file(path, true);
  if (start) set_origin(true, *start);
  if (out_wanted) set_midi_out(true);
}

void App::run_action(Action action) {
  if (mode == player::OutputMode::Host && host_barred(action.kind)) return;
  const std::string product_name(product::current().name);
  switch (action.kind) {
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
    case K::CompareWith:
      open_dialog(action.kind, action.number);
      return;
    case K::OscState: osc_now(); return;
    case K::Play: play_action(); return;
    case K::AllNotesOff:
      player->panic();
      status = "All notes off.";
      return;
    case K::TakeRecord: take_record(); return;
    case K::TakePlay: take_play(); return;
    case K::TakeLoop: {
      const bool on = !take_loop->load();
      take_loop->store(on);
      status = on ? "Loop on: Play plays the keyboard's take round and round."
                  : "Loop off: Play plays the keyboard's take once.";
      return;
    }
    case K::DelayShorter: set_delay(delay - 0.005); return;
    case K::DelayLonger: set_delay(delay + 0.005); return;
    case K::ResetSlider: {
      const auto key = selected();
      if (key) set_knob_to(*key, opened_sound.get(*key), false);
      return;
    }
    case K::ResetSound:
      push_undo();
      for (std::string_view key : sound_knobs()) {
        if (auto row = fretverra_core::params::Params::index(key)) {
          (void)current_sound.set(key, opened_sound.values[*row]);
        }
      }
      rebuild_at = now();
      status = "The sound sliders are back to the preset " + preset_id + ". Undo takes them back.";
      return;
    case K::ResetAll:
      push_undo();
      current_sound = opened_sound;
      rebuild_at = now();
      status = "All sliders are back to the preset " + preset_id + ". Undo takes them back.";
      return;
    case K::Quit:
      if (unsaved()) {
        ask_quit();
      } else {
        exit = true;
      }
      return;
    case K::Vary:
      push_undo();
      roll(current_sound.values, 0.03, 0.08);
      status = "The sound is varied slightly. Undo takes it back.";
      return;
    case K::Randomize:
      push_undo();
      roll(opened_sound.values, 0.1, 0.25);
      status = "Randomized around the preset " + preset_id + ". Undo takes it back.";
      return;
    case K::Undo:
      if (kept_layout) {
        Layout layout = std::move(*kept_layout);
        kept_layout.reset();
        restore_layout(std::move(layout));
        status = "The slots and layers are back as they were before the layered preset.";
      } else if (undo.empty()) {
        status = "Nothing to undo.";
      } else {
        current_sound = std::move(undo.back());
        undo.pop_back();
        rebuild_at = now();
        status = undo.empty() ? std::string("Undone.")
                              : "Undone. " + std::to_string(undo.size()) + " more can be undone.";
      }
      return;
    case K::Mute:
      mute = !mute;
      player->stats->muted.store(mute || midi_out_on);
      status = mute ? "Muted. " + product_name + " is still playing; Mute again unmutes it."
                   : std::string("Unmuted.");
      return;
    case K::Sliders: set_sliders(action.byte); return;
    case K::NextSliders: set_sliders(std::uint8_t(sliders % 3 + 1)); return;
    case K::Fine:
      fine = !fine;
      status = fine ? "Fine mode: the wheel and the arrows move one fine step. Fine turns it off."
                    : "Fine mode is off.";
      return;
    case K::DeletePreset: delete_preset(); return;
    case K::PreviousPreset: step_preset(false); return;
    case K::NextPreset: step_preset(true); return;
    case K::VolumeDown: step_volume(-1.0f); return;
    case K::VolumeUp: step_volume(1.0f); return;
    case K::DynamicsDown: step_dynamics(false); return;
    case K::DynamicsUp: step_dynamics(true); return;
    case K::MidiOut:
      if (midi_out_on) {
        set_midi_out(false);
      } else if ((!file_play && !osc) || midi_out_connected()) {
        set_midi_out(true);
      } else {
        const std::string port = midi_out_port;
        choose_midi_out();
        if (!port.empty() && dialog) {
          status = "The MIDI port “" + port + "” isn't connected. Choose another.";
        }
      }
      return;
    case K::MidiOutPort: choose_midi_out(); return;
    case K::Render: render_file(); return;
    case K::MakeVideo: make_video(); return;
    case K::ShowVideo: {
      const auto shown = video::hand::Saved::shown(saved_video, status);
      if (!shown) return;
      const std::string path = verra::lossy_utf8(shown->string());
      verra::Status done = verra::err("The desktop could not open " + path);
      if (platform_.desktop) done = platform_.desktop->show_in_folder(path);
      if (!done) status = verra::without_end_dots(done.error()) + ". The video is " + path + ".";
      return;
    }
    case K::Record: record(); return;
    case K::EqFlat: {
      const bool flat = std::all_of(EQ_KEYS.begin(), EQ_KEYS.end(), [&](std::string_view k) {
        return std::abs(current_sound.get(k)) <= 1e-9;
      });
      if (flat) return;
      push_undo();
      for (std::string_view k : EQ_KEYS) (void)current_sound.set(k, 0.0);
      rebuild_at = now();
      status = "The equalizer is flat.";
      return;
    }
    case K::CurveFlat: {
      const auto* curve = dialog ? std::get_if<Dialog::Curve>(&dialog->kind) : nullptr;
      if (!curve) return;
      if (current_sound.set_curve(curve->knob, verra::Bars{})) {
        rebuild_at = now();
        status = label(curve->knob) + ": no curve. It is the same on every key.";
      }
      return;
    }
    case K::ClearStart:
      if (file_play) set_origin(false, 0.0);
      return;
    case K::PlayFromStart:
      if (!file_play) return;
      if (file_playing(file_play)) {
        file_play->transport->seek(file_play->start_point.value_or(0.0));
      } else {
        play_action();
      }
      return;
    case K::Jump:
      if (file_play && !file_playing(file_play)) {
        status = "The file is stopped. Play it, then , and . move 5 seconds back or on.";
      } else {
        jump_file(double(action.seconds));
      }
      return;
    case K::EditSlot: {
      const bool out_wanted = midi_out_on;
      const std::size_t before = edited;
      set_midi_out(false);
      const bool switched = switch_slot(action.number);
      if (action.number != before && !out_wanted && switched) to_origin();
      return;
    }
    case K::ToggleLayer: toggle_layer(action.number); return;
    case K::LayerSettings: dialog = Dialog{Dialog::Layer{action.number, 0, 0}}; return;
    case K::LayerStep: {
      const std::size_t slot = std::min<std::size_t>(action.byte, 3);
      const auto* box = dialog ? std::get_if<Dialog::Layer>(&dialog->kind) : nullptr;
      if (box && box->slot == slot) {
        layer_edit(action.edit);
        return;
      }
      // A step from outside the slot's box: the box is open for the step only.
      std::optional<Dialog> was = std::move(dialog);
      dialog = Dialog{Dialog::Layer{slot, 0, 0}};
      layer_edit(action.edit);
      dialog = std::move(was);
      return;
    }
    case K::Solo: solo_or_mute(action.number, true); return;
    case K::SlotMute: solo_or_mute(action.number, false); return;
    case K::KeyboardMode: switch_keys(action.number); return;
    case K::UseRoom: use_room(action.number); return;
    case K::CopyToSlot: copy_to_slot(action.number); return;
    case K::Ok: confirm_dialog(); return;
    case K::Cancel: cancel_dialog(); return;
    case K::About: dialog = Dialog{Dialog::About{false, false}}; return;
    case K::CopyDetails: {
      const verra::Status copied =
          platform_.desktop ? platform_.desktop->copy(details())
                            : verra::Status(verra::err("there is no clipboard here"));
      if (!copied) {
        status = "The details could not be copied: " + verra::without_end_dots(copied.error()) + ".";
        return;
      }
      const auto* about = dialog ? std::get_if<Dialog::About>(&dialog->kind) : nullptr;
      const bool more = about && about->more;
      dialog = Dialog{Dialog::About{true, more}};
      return;
    }
    case K::CompareSwitch:
      compare_hear(compare.has_value() && !compare->hearing_theirs);
      return;
  }
}

}  // namespace fretverra::live
