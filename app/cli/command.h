// The tool's parsed command: one of ten subcommands, each with its argument record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/render/render_args.h"
#include "app/sound_args.h"

namespace fretverra {

namespace video {
struct VideoArgs {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  SoundArgs sound;
  std::optional<std::string> title;
  std::string second_line;
  std::string theme = "verra";
  bool landscape = false;
  bool no_tag = false;
  bool no_end_card = false;
  bool no_progress_bar = false;
  bool scoreverra = false;
  bool software = false;
  std::optional<std::filesystem::path> picture;
  std::string picture_look = "as-is";
  std::int64_t picture_position = 500;
  std::optional<std::string> note_color;
};
}  // namespace video

namespace play {
struct PlayArgs {
  std::optional<std::filesystem::path> file;
  std::optional<std::string> midi_in;
  std::optional<std::uint16_t> osc_in;
  bool list = false;
  double delay = 0.02;
  std::optional<double> duration;
  float volume = 0;
  bool silent = false;
  bool exclusive = false;
  SoundArgs sound;
};
}  // namespace play

namespace compare {
struct CompareArgs {
  // Files or folders; folders add their .wav and .flac files, and at least two audio files must
  // result in total.
  std::vector<std::filesystem::path> paths;
  // When set, every version plays at its file's own level and no matching gains are applied.
  bool no_match = false;
  // Prints each piece with its length and per-version gains instead of opening the screen.
  bool list = false;
  // A time read by midiout::parse_time; compare starts the first piece there, held to the clip's
  // last frame, and Enter returns there.
  std::optional<std::string> origin;
  // Matched case-insensitively as part of a MIDI output port's name.
  std::string midi_out;
  // Skips the search for MIDI files and leaves MIDI out off.
  bool no_midi = false;
};
}  // namespace compare

namespace midiout {
struct SendArgs {
  std::filesystem::path input;
  std::string port;
  std::string from = "0";
  bool list = false;
};
}  // namespace midiout

struct RoomArgs {
  std::optional<std::string> kind;
  std::vector<std::string> sets;
  std::filesystem::path output;
  std::uint32_t rate = 48000;
  std::uint64_t seed = 1;
};

struct PresetsArgs {
  bool json = false;
};
struct ParamsArgs {
  bool json = false;
};
struct LoudnessArgs {
  std::vector<std::filesystem::path> files;
  std::optional<double> to;
  bool json = false;
};
struct SelectionsArgs {
  bool json = false;
};

// The ten alternatives in the order of the help's list of subcommands.
using Command = std::variant<RenderArgs, video::VideoArgs, play::PlayArgs, compare::CompareArgs,
                             midiout::SendArgs, RoomArgs, PresetsArgs, ParamsArgs, LoudnessArgs,
                             SelectionsArgs>;

}  // namespace fretverra
