// The compare subcommand: renders of one piece looped at equal loudness and switched by ear on
// a full-screen terminal, or with --list their pieces, lengths and matching gains.
#pragma once

#include <cstdio>
#include <memory>

#include <unistd.h>

#include "app/cli/command.h"
#include "app/cli/compare_app.h"
#include "app/cli/live_devices.h"
#include "app/failure.h"

namespace fretverra::compare {

// Everything before the screen: "loading ..." on `err`, the files, pieces and MIDI files, the
// first piece loaded and playing in the Shared output, its MIDI out started and the origin set.
verra::Result<std::unique_ptr<App>> set_up(const CompareArgs& args, const cli::Devices& devices,
                                           std::FILE* err);

// Runs compare with the terminal on `in_fd` (keys) and `out_fd` (the screen).
Outcome run(const CompareArgs& args, const cli::Devices& devices, std::FILE* out, std::FILE* err,
            int in_fd = STDIN_FILENO, int out_fd = STDOUT_FILENO);

}  // namespace fretverra::compare
