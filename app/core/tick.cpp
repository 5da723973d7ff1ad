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

void App::tick() {
  // 1 and 2: the keyboard take's channel, and a take player that has finished let go.
  take_player_tick();
  // 3 and 4: thru follows MIDI out; the on-screen pedals come back after thru went off.
  thru_tick();
  // 5: the edited slot's deferred rebuild.
  if (rebuild_at && now() >= *rebuild_at) {
    rebuild_at.reset();
    start_build_slot(edited);
  }
  preset_arrows_tick();
  if (!midi.midi_out_on) midi.midi_out_lost = false;
  midi_ports_tick();
  osc_retry_tick();
  // 10 and 11: finished builds to the player; the keep-status mark ends with the last build.
  collect_builds();
  range_tick();
  collect_takes(false);
  file_dialog_tick();
  take_writers_tick();
  rec.render_tick(status, dialog);
  command_line_video_tick();
  composer_video_tick();
  video.tick(now(), dialog, status);
  composer_requests_tick();
  meters_tick();
  file_end_tick();
  say_settings_note();
}

void App::preset_arrows_tick() {
  const Instant t = now();
  std::string seen = preset_id;
  if (opened_preset) seen += "\n" + opened_preset->first;
  if (last_preset_seen == seen && last_preset_check &&
      t - *last_preset_check < std::chrono::seconds(1)) {
    return;
  }
  const auto order = preset_order();
  preset_back = preset_step(order, false).has_value();
  preset_forward = preset_step(order, true).has_value();
  last_preset_seen = std::move(seen);
  last_preset_check = t;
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

void App::osc_retry_tick() {
  if (osc || !osc_retry || now() < *osc_retry) return;
  if (try_osc()) osc_listening_said();
}

void App::osc_listening_said() {
  status = "OSC is listening on port " + std::to_string(osc ? osc->port() : osc_port) +
           ", where ScoreVerra plays.";
}

void App::osc_now() {
  if (osc) {
    osc_listening_said();
    return;
  }
  if (osc_port == 0) osc_port = product::current().osc_port;
  if (auto r = try_osc(); r) {
    osc_listening_said();
  } else {
    status = "OSC is off: " + r.error() + ". " + std::string(product::current().name) +
             " keeps trying, once a second.";
  }
}

void App::file_dialog_tick() {
  if (!file_answer ||
      file_answer->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    return;
  }
  std::optional<std::filesystem::path> chosen;
  try {
    chosen = file_answer->get();
  } catch (const std::future_error&) {
    chosen.reset();  // the dialog's thread ended without answering
  }
  file_answer.reset();
  if (!chosen) {
    status = "No file chosen.";
    return;
  }
  if (chosen->has_parent_path()) {
    keep_setting("midi_folder", verra::lossy_utf8(chosen->parent_path().string()));
  }
  load_file(*chosen, false);
}

void App::meters_tick() {
  player::Stats& st = *player->stats;
  const std::array<float, 2> peaks{st.peak_left.take(), st.peak_right.take()};
  for (std::size_t i = 0; i < 2; ++i) {
    const float fallen = meters[i] * 0.85f;
    meters[i] = std::isnan(fallen) ? peaks[i] : std::max(peaks[i], fallen);
  }
  diag_tick();
  // The peak hold stays at least 1.5 s after its last rise.
  const Instant t = now();
  const bool expired = t - hold_since > std::chrono::milliseconds(1500);
  if (peaks[0] > peak_hold[0] || peaks[1] > peak_hold[1] || expired) {
    if (expired) peak_hold = {0.0f, 0.0f};
    for (std::size_t i = 0; i < 2; ++i) peak_hold[i] = std::max(peak_hold[i], peaks[i]);
    hold_since = t;
  }
}

void App::file_end_tick() {
  if (!files.file_play || !files.file_play->transport || !status.empty()) return;
  const player::Transport& tr = *files.file_play->transport;
  if (tr.report_end && tr.shared->done.load(std::memory_order_acquire)) {
    status = "The file has finished.";
  }
}

}  // namespace fretverra::live
