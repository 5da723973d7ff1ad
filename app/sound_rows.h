// The sound options' rows of the command-line parser, for every command that takes them.
#pragma once

#include <vector>

#include "app/args.h"
#include "app/sound_args.h"
#include "base/result.h"

namespace fretverra {

// Appends the eight option rows, in their order, to a command's rows.
void augment_sound_args(std::vector<args::Row>& rows);
// Fills the options from a parse of a command that holds those rows.
verra::Result<SoundArgs> sound_args_from(const args::Matches& m);

}  // namespace fretverra
