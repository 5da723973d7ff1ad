// The application's side of MIDI file playback: opening, closing and moving through the file.
#include <filesystem>
#include <string>
#include <utility>

#include "app/core/app.h"
#include "app/player/pace.h"
#include "base/utf8.h"

namespace fretverra::live {

void App::load_file(const std::filesystem::path& path, bool play) {
  stop_file();
  const std::string shown = verra::lossy_utf8(path.filename().string());
  auto read = read_midi_file(path);
  if (!read) {
    status = shown + " can't be played: " + read.error() + ".";
    return;
  }
  FilePlay f = std::move(read->play);
  if (play) {
    f.transport.emplace(player::Transport::start(std::move(read->events), player->commands,
                                                 player->events, player::output_pace(player->clock),
                                                 player->velocity, player->delay_frames));
    status = playing_sentence(path);
  } else {
    status = "Opened " + shown + ". Click Play (or press Space) to hear it.";
  }
  files.file_play = std::move(f);
  files.midi_file = path;
}

void App::stop_file() {
  if (files.file_play) {
    if (files.file_play->transport) files.file_play->transport->stop();
    player->commands.send(player::Cmd{player::Cmd::Panic{}});
    files.file_play.reset();  // the sender silences its port and ends
    files.midi_file.reset();
  }
  // MIDI out is off without a file: the composer's notes play the instrument again.
  if (composer.osc) composer.osc->route(nullptr);
  midi.midi_out_on = false;
  midi.midi_out_shared->store(false, std::memory_order_release);
  player->stats->muted.store(mute);
}

void App::jump_file(double seconds) { files.jump(seconds); }

void App::to_origin() { files.to_origin(); }

void App::set_origin(bool set, double seconds) { files.set_origin(set, seconds); }

}  // namespace fretverra::live
