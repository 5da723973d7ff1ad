// The per-frame update: everything the workers finished is collected without waiting, and the
// live state is kept in step with the ports, the OSC service, the meters and the open file.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <utility>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/product.h"
#include "base/decimal.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

void osc_listening_said(App& app) {
  app.status = "OSC is listening on port " +
               std::to_string(app.composer.osc ? app.composer.osc->port() : app.osc_port) +
               ", where ScoreVerra plays.";
}

void preset_arrows_tick(App& app) {
  const Instant t = app.now();
  std::string seen = app.sound.preset_id;
  if (app.sound.opened_preset) seen += "\n" + app.sound.opened_preset->first;
  if (app.sound.last_preset_seen == seen && app.sound.last_preset_check &&
      t - *app.sound.last_preset_check < std::chrono::seconds(1)) {
    return;
  }
  const auto order = app.preset_order();
  app.sound.preset_back = app.preset_step(order, false).has_value();
  app.sound.preset_forward = app.preset_step(order, true).has_value();
  app.sound.last_preset_seen = std::move(seen);
  app.sound.last_preset_check = t;
}

void osc_retry_tick(App& app) {
  if (app.composer.osc || !app.composer.osc_retry || app.now() < *app.composer.osc_retry) return;
  if (app.try_osc()) osc_listening_said(app);
}

void file_dialog_tick(App& app) {
  if (!app.file_answer ||
      app.file_answer->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  std::optional<std::filesystem::path> chosen;
  try {
    chosen = app.file_answer->get();
  } catch (const std::future_error&) {
    chosen.reset();  // the dialog's thread ended without answering
  }
  app.file_answer.reset();
  if (!chosen) {
    app.status = "No file chosen.";
    return;
  }
  if (chosen->has_parent_path()) {
    app.keep_setting("midi_folder", verra::lossy_utf8(chosen->parent_path().string()));
  }
  app.load_file(*chosen, false);
}

void meters_tick(App& app) {
  player::Stats& st = *app.player->stats;
  const std::array<float, 2> peaks{st.peak_left.take(), st.peak_right.take()};
  app.levels.fall(peaks);
  app.diag_tick();
  app.levels.hold(peaks, app.now());
}

// A file played to its end says so on an empty status line, and in place of the sentence that
// said it plays, which is no longer true.
void file_end_tick(App& app) {
  if (!app.files.file_play || !app.files.file_play->transport) return;
  if (!app.status.empty() && app.status != playing_sentence(app.files.file_play->path)) return;
  const player::Transport& tr = *app.files.file_play->transport;
  if (tr.report_end && tr.shared->done.load(std::memory_order_acquire)) {
    app.status = "The file has finished.";
  }
}

}  // namespace

void App::tick() {
  // 1 and 2: the keyboard take's channel, and a take player that has finished let go.
  take_player_tick();
  // 3 and 4: thru follows MIDI out; the on-screen pedals come back after thru went off.
  thru_tick();
  // 5: the edited slot's deferred rebuild.
  if (sound.rebuild_at && now() >= *sound.rebuild_at) {
    sound.rebuild_at.reset();
    start_build_slot(sound.edited);
  }
  preset_arrows_tick(*this);
  if (!midi.midi_out_on) midi.midi_out_lost = false;
  midi_ports_tick();
  osc_retry_tick(*this);
  // 10 and 11: finished builds to the player; the keep-status mark ends with the last build.
  collect_builds();
  sound.range_tick();
  collect_takes(false);
  file_dialog_tick(*this);
  rec.writers_tick(status);
  rec.render_tick(status, dialog);
  command_line_video_tick();
  composer.video_tick(*this);
  video.tick(now(), dialog, status);
  composer.requests_tick(*this);
  meters_tick(*this);
  file_end_tick(*this);
  say_settings_note();
}

void App::midi_ports_tick() {
  const bool input = midi.midi_input != nullptr || midi.lost_midi_in.has_value();
  if (!input && !midi.midi_out_on) return;
  const Instant t = now();
  if (t < midi.next_midi_check) return;
  midi.next_midi_check = t + std::chrono::seconds(1);
  const std::string product_name(product::current().name);
  // Without a way to list the input ports, an open input is never taken for gone.
  if (input && platform_.midi_in_ports) {
    const std::vector<std::string> ports = platform_.midi_in_ports();
    const auto listed = [&](const std::string& name) {
      const std::string lower = verra::ascii_lower(name);
      return std::any_of(ports.begin(), ports.end(), [&](const std::string& p) {
        return verra::equals_ascii_nocase(p, lower);
      });
    };
    if (midi.midi_input && midi.midi_in_name && !listed(*midi.midi_in_name)) {
      midi.midi_input.reset();
      midi.lost_midi_in = *midi.midi_in_name;
      midi.midi_in_name.reset();
      status = "The MIDI port “" + *midi.lost_midi_in + "” is disconnected. " + product_name +
               " listens to it again as soon as it's back.";
    } else if (midi.lost_midi_in && listed(*midi.lost_midi_in)) {
      const std::string name = *midi.lost_midi_in;
      connect_midi(name);
      if (midi.midi_input && midi.midi_in_name) status = "Listening to " + *midi.midi_in_name + " again.";
    }
  }
  if (!midi.midi_out_on) return;
  const bool present = midi_out_connected();
  if (midi.midi_out_lost && present) {
    auto reopened = reopen_midi_out();
    if (reopened) {
      midi.midi_out_lost = false;
      status = "MIDI out: sending to " + *reopened + " again.";
    } else {
      status = cannot_send(midi.midi_out_port, reopened.error());
    }
  } else if (!midi.midi_out_lost && !present) {
    midi.midi_out_lost = true;
    status = "The MIDI out port “" + midi.midi_out_port + "” is disconnected. " + product_name +
             " sends to it again as soon as it's back.";
  }
}

void App::osc_now() {
  if (composer.osc) {
    osc_listening_said(*this);
    return;
  }
  if (osc_port == 0) osc_port = product::current().osc_port;
  if (auto r = try_osc(); r) {
    osc_listening_said(*this);
  } else {
    status = "OSC is off: " + r.error() + ". " + std::string(product::current().name) +
             " keeps trying, once a second.";
  }
}

}  // namespace fretverra::live
