// MIDI out mode: the open file's notes and the composer's go to a MIDI port instead of the sound.
#include <algorithm>
#include <string>
#include <utility>

#include "app/core/app.h"
#include "app/product.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

// Appended right after the product's name in the status sentences.
constexpr const char* SILENT_MEANWHILE = " is silent meanwhile; a slot, or MIDI out again, brings it back.";

}  // namespace

// The kept port name is matched by the platform: an equal name ignoring case, else the first
// containing it.
verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>> App::open_midi_out() const {
  if (!platform_.midi_out_open) return verra::err("there is no MIDI output here");
  return platform_.midi_out_open(midi.midi_out_port);
}

// The sink shapes velocities with the player's setting. The sender follows the file's transport
// and its clock when the file is loaded for playing, otherwise the player's output pace.
void App::start_file_sender(std::unique_ptr<midiout::Port> port, std::string name) {
  auto sink = std::make_unique<midiout::Shaped>(std::move(port), player->velocity);
  // A file opened without playing has no position to follow until Play loads it again.
  midiout::FollowFn follow = [] { return midiout::Follow{}; };
  std::shared_ptr<player::Pace> pace;
  if (files.file_play->transport) {
    follow = player::follow_transport(midi.midi_out_shared, *files.file_play->transport);
    pace = files.file_play->transport->shared->clock;
  } else {
    pace = player::output_pace(player->clock);
  }
  // The old sender ends before the new one opens, so two senders never drive a port at once.
  files.file_play->sender.reset();  // the sender before silences its port first
  files.file_play->sender = FileSender{
      midiout::Sender::start(midiout::Song{files.file_play->out}, std::move(sink), std::move(follow),
                             std::move(pace)),
      std::move(name)};
}

// Without an open file, only the OSC composer's notes can be routed. With a file, a sender plays
// it. A request for the current mode returns at once.
void App::set_midi_out(bool on) {
  if (on == midi.midi_out_on) return;
  const std::string product_name(product::current().name);
  if (!files.file_play) {
    if (!composer.osc) {
      status = "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a "
               "MIDI file first, or let " + product_name + " listen for OSC.";
      return;
    }
    // Turning off without a file sends the composer back to the instrument and unmutes it, unless
    // the user's mute holds.
    if (!on) {
      composer.osc->route(nullptr);
      status = "MIDI out is off.";
      midi.set_out_mode(false);
      player->stats->muted.store(mute);
      return;
    }
    auto opened = open_midi_out();
    if (!opened) {
      status = cannot_send(midi.midi_out_port, opened.error());
      return;
    }
    composer.osc->route(std::move(opened->first));
    // Panic stops what the engine is sounding before it is muted and the notes move to the port.
    player->commands.send(player::Cmd{player::Cmd::Panic{}});
    status = "MIDI out: what comes in by OSC plays on " + opened->second + ". " + product_name +
             SILENT_MEANWHILE;
    midi.set_out_mode(true);
    player->stats->muted.store(true);
    return;
  }
  // An existing sender is kept only when it already targets the chosen port; otherwise the port is
  // opened afresh.
  if (on && !(files.file_play->sender && files.file_play->sender->port == midi.midi_out_port)) {
    files.file_play->sender.reset();
    auto opened = open_midi_out();
    if (!opened) {
      status = cannot_send(midi.midi_out_port, opened.error());
      return;
    }
    start_file_sender(std::move(opened->first), std::move(opened->second));
  }
  midi.set_out_mode(on);
  bool ended = true;
  if (files.file_play->transport) {
    player::Transport& t = *files.file_play->transport;
    // The engine plays the file only while MIDI out is off; the release store publishes the switch
    // to the other threads.
    t.shared->engine.store(!on, std::memory_order_release);
    // The engine, or the sender, picks up from here.
    t.seek(std::clamp(files.file_play->start_point.value_or(t.position()), 0.0, t.length));
    // Whether the transport is playing picks the sentence below: Play plays the file, or the file
    // plays.
    ended = !t.playing();
  }
  const std::string name = files.file_play->sender ? files.file_play->sender->port : "the MIDI port";
  if (!on) {
    status = "MIDI out is off.";
  } else if (ended) {
    status = "MIDI out: Play plays the file on " + name + ". " + product_name + SILENT_MEANWHILE;
  } else {
    status = "MIDI out: the file plays on " + name + ". " + product_name + SILENT_MEANWHILE;
  }
  // While MIDI out is on, the engine stays muted; otherwise the user's own mute decides.
  player->stats->muted.store(on || mute);
  route_osc(on);
}

// Opens the kept port again and routes to it. With a file, it feeds a new sender and the OSC
// composer. Without one, it feeds only the composer when the service runs. Thru is then turned on.
verra::Result<std::string> App::reopen_midi_out() {
  auto opened = open_midi_out();
  if (!opened) return verra::err(opened.error());
  std::string name = opened->second;
  if (!files.file_play) {
    // Without the OSC service the port was opened only to prove that it works.
    if (composer.osc) composer.osc->route(std::move(opened->first));
  } else {
    start_file_sender(std::move(opened->first), name);
    route_osc(true);
  }
  set_thru(true);
  return name;
}

// Each call that turns routing on opens the port again; a failure is reported, and the composer's
// routing is left as it was.
void App::route_osc(bool on) {
  if (!composer.osc) return;
  if (!on) {
    composer.osc->route(nullptr);
    return;
  }
  auto opened = open_midi_out();
  if (opened) {
    composer.osc->route(std::move(opened->first));
  } else {
    say("What comes in by OSC can't go there: " + verra::without_end_dots(opened.error()) + ".");
  }
}

}  // namespace fretverra::live
