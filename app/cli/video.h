// The video subcommand: a song video of a MIDI file, made on this thread by the video maker and
// named from the title and the date, or moved to the named output.
#pragma once

#include <cstdio>

#include "app/cli/command.h"
#include "app/render/render_steps.h"
#include "app/video/make/make.h"
#include "base/result.h"

namespace fretverra::video {

// Makes the video of `args`; on success one line on `out` ("{path} ({L} s, made in {T} s):
// {level}"). Prints nothing else.
verra::Status run(VideoArgs args, std::FILE* out, const make::System& system = {},
                  const SoundSource& sound = sound_source());

}  // namespace fretverra::video
