// The band render: up to four MIDI channels of one performance, each rendered with its own
// sound at its band level, limited together as the live player limits the band's sum, and
// written to a file each, so that the files mixed at unity give the limited band.
#pragma once

#include <cstdio>

#include "app/cli/command.h"
#include "app/render/render_steps.h"

namespace fretverra {

// The render's band branch (the rate has been checked); prints only to `err`.
Outcome run_band_render(const RenderArgs& args, std::FILE* err, const SoundSource& sound);

// The sound options of one band part: the common ones, with the last --part-preset naming
// `channel` (1 to 16) in place of --preset and --preset-file.
SoundArgs part_sound(const RenderArgs& args, std::uint8_t channel);

}  // namespace fretverra
