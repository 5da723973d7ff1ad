// The window program's options: the record App::new starts from, its command-line rows and the
// reading of a parse into the record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/args.h"
#include "app/sound_args.h"
#include "app/video/hand/request.h"
#include "base/result.h"

namespace fretverra::live {

struct LiveArgs {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> midi_in;
  double delay = 0.02;
  std::uint16_t osc_in = 0;
  bool silent = false;
  bool exclusive = false;
  std::optional<std::string> midi_out;
  SoundArgs sound;
  std::optional<std::filesystem::path> settings;
  // The video request options as typed; the video maker's checks turn them into a request.
  video::hand::MakeVideoArgs video;
  // Not options: the data folder (set by the start-up or the plug-in) and the host's rate
  // (the plug-in only).
  std::optional<std::filesystem::path> home;
  std::optional<std::uint32_t> host_rate;

  // Reads a parse of the window program's command line; the parser's error when a value that
  // always has one is missing.
  static verra::Result<LiveArgs> from_matches(const args::Matches& m);
};

// The default texts, made once per process: "0.02" and the current product's OSC port.
const std::string& delay_default_text();
const std::string& osc_port_default_text();

// The usual settings file as the help shows it: ~/.config/Verrawork/<product>/settings.json.
std::string usual_settings_shown();

// Adds the window program's rows, in their order, to `command` and sets its about text and
// version. The caller names the command.
void window_cli(args::Command& command);

// The window program's command, named after the current product.
args::Command window_command();

// Parses the words (the program first) into the options, or the parser's outcome that ends
// the run (an error, the help or the version).
std::variant<LiveArgs, args::Exit> parse_window_args(const std::vector<std::string>& words);

}  // namespace fretverra::live
