// The sound text: the hosted instrument's whole sound (the layers of the slots that are on, the
// shared room, the output volume, the dynamic range, the touch curve and which sliders are
// shown) as one compact JSON text with sorted keys. It is the state the host keeps in its
// project, what a rebuild carries over, and, through its change mark, how an edit is noticed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/app.h"
#include "base/result.h"
#include "plugin/state/state_text.h"

namespace fretverra_vst {

// The sound text of the running application.
std::string piano_text(const fretverra::live::App& app);

// The change mark: SipHash-1-3 with zero keys over the text's bytes and one byte 0xFF.
std::uint64_t told_of(std::string_view text);

// Applies a read sound to the running application and waits (up to 30 s, running the per-frame
// update) for the engine builds it started.
void load_sound(fretverra::live::App& app, const SoundState& state);

// Reads a sound text once (read_sound_text) and applies it (load_sound). A text that is no
// preset layers text is refused with the reader's sentence and changes nothing.
verra::Status load_piano_text(fretverra::live::App& app, std::string_view text);

}  // namespace fretverra_vst
