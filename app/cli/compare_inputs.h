// What compare plays: the audio files named on the command line (folders read for WAV and
// FLAC files), grouped into pieces and versions by their file names, a piece's MIDI file found
// beside its renders, and a piece loaded at the output rate with its versions matched in
// A-weighted loudness, ready for the clip engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/clip_engine.h"
#include "base/result.h"

namespace fretverra::compare {

// The level every version is first brought to, and where the loudest peak lands after.
inline constexpr double MATCH_LEVEL_DB = -26.0;
inline constexpr double PEAK_AFTER_MATCH = 0.8912509381337456;
inline constexpr std::size_t OUTLINE_COLUMNS = 600;

struct Version {
  std::string label;
  std::filesystem::path path;
};

// One piece.
struct Set {
  std::string name;
  std::vector<Version> versions;
  std::optional<std::filesystem::path> midi;
};

// A loaded piece.
struct Loaded {
  std::vector<std::vector<float>> outlines;
  std::unique_ptr<clips::ClipEngine> engine;
  clips::ClipControl control;
  std::vector<double> gains_db;
};

// The audio files of the paths: a folder's regular .wav and .flac files (any case) sorted by
// name bytes, a file as it is. At least two in all.
verra::Result<std::vector<std::filesystem::path>> collect(
    const std::vector<std::filesystem::path>& paths);

// Pieces and versions from the stems "piece_N_label"; one set "files" when any name does not
// fit or a piece would have a single version.
std::vector<Set> group(const std::vector<std::filesystem::path>& files);

// The MIDI file in the folder of the set's first version: the one named as the piece (any
// case), else the folder's only one.
std::optional<std::filesystem::path> find_midi(const Set& set);

// Decodes every version but the MIDI one at `rate`, matches them when `match` is set, and
// builds the clip engine and its cells.
verra::Result<Loaded> load(const Set& set, double rate, bool match);

// Scales the clips to equal A-weighted levels with the loudest peak at -1 dBFS.
void match_levels(std::vector<clips::Clip>& clips, double rate);

// The level outline of the clips together over their first `frames` frames.
std::vector<float> outline(const std::vector<const clips::Clip*>& clips, uint64_t frames);

// A frame count at `rate` as minutes and seconds with one decimal ("1:00.0"): the seconds are
// rounded to tenths before the minutes are split off.
std::string time_text(uint64_t frames, double rate);

// The --list lines of the sets, each loaded at `rate`; the first load error ends it.
verra::Status list(const std::vector<Set>& sets, double rate, bool match, std::FILE* out);

}  // namespace fretverra::compare
