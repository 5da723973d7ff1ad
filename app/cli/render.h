// The render subcommand: one performance (a MIDI file or a part's event text) rendered offline
// through the playing engine to a WAV or FLAC file, optionally held at a band level, normalised
// or levelled, with its render and load reports. With --band-part the band render runs instead.
#pragma once

#include <cstdio>

#include "app/cli/command.h"
#include "app/render/render_steps.h"

namespace fretverra {

// Runs the render of `args`, printing only to `err`. None on success, else the sentence and
// the exit status: 1 bad input, options or sound; 2 an output that can't be written.
Outcome run_render(RenderArgs args, std::FILE* err, const SoundSource& sound = sound_source());

}  // namespace fretverra
