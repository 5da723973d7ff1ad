// The loudness subcommand: the integrated loudness and true peak of audio files, and with a
// target what levelling each to it would take, as a table or one JSON array on standard output.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "app/cli/command.h"
#include "app/failure.h"

namespace fretverra {

// Measures the files in order, writing each file's lines to `out` as soon as it is done (with
// `json`, the whole array at the end) and a warning line on `err` for a file that ends early.
// Stops at the first file that cannot be read: status 1, the file as the user named it and the
// reader's reason ("{file}: {reason}").
Outcome measure_loudness(const LoudnessArgs& args, std::FILE* out, std::FILE* err);

namespace loudness_cli {

// The name a file's line shows: the path's last component as text (bytes that are not UTF-8
// replaced), empty when the path has none.
std::string shown_name(const std::filesystem::path& path);

}  // namespace loudness_cli
}  // namespace fretverra
