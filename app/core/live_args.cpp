/*
 * Describes the window program's command line and turns a parse of it into LiveArgs.
 * window_command fills a command through window_cli, and parse_window_args parses the words
 * against it. from_matches then reads every value and stops at the first required one that fails.
 * A --preset typed together with --make-video is moved from the sound to the video request.
 */
#include "app/core/live_args.h"

#include <utility>

#include "app/product.h"
#include "app/sound_rows.h"
#include "base/numfmt.h"

namespace fretverra::live {
namespace {

using args::opt;

// Reads an option that always has a value, a flag or one with a default, as T, or gives the
// parser's error.
template <typename T>
verra::Result<T> need(const args::Matches& m, const char* id) {
  return m.need<T>(id);
}

}  // namespace

const std::string& delay_default_text() {
  // Built on first use and kept for the process; the returned reference stays valid. The text is
  // 0.02 formatted, the same value as LiveArgs::delay's default.
  static const std::string text = verra::fmt_msg(0.02);
  return text;
}

const std::string& osc_port_default_text() {
  // The current product's OSC port as text, so the help and the parsed default agree.
  static const std::string text = std::to_string(product::current().osc_port);
  return text;
}

std::string usual_settings_shown() {
  // Only the text the help shows; nothing here resolves, reads or creates that path.
  return "~/.config/Verrawork/" + std::string(product::current().name) + "/settings.json";
}

// Rows are pushed in help order: the file, MIDI and audio options, then the sound rows, the
// settings file, and last the video-making rows.
void window_cli(args::Command& command) {
  command.about = "The player in a window of its own";
  command.version = "1.1.0";
  auto& rows = command.rows;
  rows.push_back(args::pos("file", "FILE").helps("MIDI file to start playing"));
  rows.push_back(opt("midi_in", "midi-in")
                     .value("MIDI_IN")
                     .text()
                     .helps("MIDI input port to listen to at start (substring of its name); `m` "
                            "changes it"));
  rows.push_back(opt("delay", "delay")
                     .value("DELAY")
                     .f64()
                     .dflt(delay_default_text())
                     .helps("Seconds between a note arriving and being heard (render-ahead "
                            "buffer); 20 ms, the shortest the player takes through the desktop's "
                            "sound server (no gaps there on busy songs)"));
  // The 0..65535 range keeps the value within 16 bits for the cast in from_matches; 0 turns OSC
  // off.
  rows.push_back(opt("osc_in", "osc-in")
                     .value("OSC_IN")
                     .unsigned_in(0, 65535)
                     .dflt(osc_port_default_text())
                     .helps("UDP port on this machine to listen on for OSC notes and pedals "
                            "(docs/osc.md); 0 = off"));
  rows.push_back(
      opt("silent", "silent").flag().helps("Render but send the audio nowhere (testing)"));
  rows.push_back(opt("exclusive", "exclusive")
                     .flag()
                     .helps("Take the sound card for this program alone (ALSA's exclusive mode): "
                            "what is played is heard sooner and the delay goes down to 15 ms, but "
                            "no other program sounds on that device while the player runs"));
  rows.push_back(opt("midi_out", "midi-out")
                     .value("MIDI_OUT")
                     .text()
                     .helps("MIDI output port (its name, or part of it) chosen first in the MIDI "
                            "out list, where a file's notes go instead of to the engine, for "
                            "another instrument to play (else the one chosen last time)"));
  augment_sound_args(rows);
  rows.push_back(opt("settings", "settings")
                     .value("FILE")
                     .path()
                     .helps("Keep the choices made between runs (MIDI in and out, the output, "
                            "the delay, the volume, the preset) in this file instead of the "
                            "usual one (`" +
                            usual_settings_shown() +
                            "`): a test copy started beside the installed one then leaves the "
                            "installed one's choices as they were. None in a host"));
  for (args::Row& row : video::hand::MakeVideoArgs::rows()) rows.push_back(std::move(row));
}

// window_cli does not set the name; the final one is the current product's.
args::Command window_command() {
  args::Command c;
  c.name = "fretverra";
  window_cli(c);
  c.name = std::string(product::current().name);
  return c;
}

// Optional options are read with one and stay empty when not given. Options that always carry a
// value go through need, and the first failure is returned as the error.
verra::Result<LiveArgs> LiveArgs::from_matches(const args::Matches& m) {
  LiveArgs a;
  a.file = m.one<std::filesystem::path>("file");
  a.midi_in = m.one<std::string>("midi_in");
  auto delay = need<double>(m, "delay");
  if (!delay) return verra::err(delay.error());
  a.delay = *delay;
  auto osc = need<std::uint64_t>(m, "osc_in");
  if (!osc) return verra::err(osc.error());
  // The range given to osc-in keeps this cast from dropping bits.
  a.osc_in = static_cast<std::uint16_t>(*osc);
  auto silent = need<bool>(m, "silent");
  if (!silent) return verra::err(silent.error());
  a.silent = *silent;
  auto exclusive = need<bool>(m, "exclusive");
  if (!exclusive) return verra::err(exclusive.error());
  a.exclusive = *exclusive;
  a.midi_out = m.one<std::string>("midi_out");
  auto sound = sound_args_from(m);
  if (!sound) return verra::err(sound.error());
  a.sound = std::move(*sound);
  a.settings = m.one<std::filesystem::path>("settings");
  // The video options are taken as typed, with no error path here; checking them is left to the
  // video maker.
  a.video = video::hand::MakeVideoArgs::from(m);
  return a;
}

std::variant<LiveArgs, args::Exit> parse_window_args(const std::vector<std::string>& words) {
  const args::Command command = window_command();
  auto parsed = args::parse_alone(command, words);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return std::move(*exit);
  const auto& matches = std::get<args::Parsed>(parsed).matches;
  auto read = LiveArgs::from_matches(matches);
  // A read failure ends the run as an Exit carrying 2 and the text "error: " followed by the
  // message and a newline.
  if (!read) return args::Exit{2, "", "error: " + read.error() + "\n"};
  LiveArgs out = std::move(*read);
  // A --preset typed together with --make-video is the video's; the window starts as without.
  if (out.video.make_video && matches.given("preset")) {
    if (auto typed = matches.one<std::string>("preset")) out.video.preset = *typed;
    out.sound.preset = "default";
  }
  return out;
}

}  // namespace fretverra::live
