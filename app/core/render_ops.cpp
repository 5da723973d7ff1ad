// The application's side of Render to audio: starting and stopping the render of the open MIDI
// file and collecting its result.
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <utility>

#include "app/core/app.h"
#include "app/core/renders.h"
#include "base/text.h"

namespace fretverra::live {

void App::render_file() {
  // A second press only raises the stop flag of the running render; its outcome arrives later
  // through the per-frame render tick.
  if (rec.rendering) {
    rec.rendering->stop->store(true);
    status = "Stopping the render.";
    return;
  }
  if (!files.midi_file) {
    status = "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.";
    return;
  }
  RenderJob job;
  job.layers = render_layers(heard_layers());
  // When every layer is muted there is nothing to render, so no thread is started.
  if (counted_layers(job.layers) == 0) {
    status = "Nothing is heard: every layer is muted, so there's nothing to render.";
    return;
  }
  job.silent_note = silent_slots_note(sound.slots, sound.heard_mask());
  job.name_word = render_name_word(*files.midi_file, sound.preset_id);
  job.level = rec.file_level;
  job.midi_file = *files.midi_file;
  // The job gets its own values, since it is moved into the render thread and read there.
  job.recordings = recordings;
  job.touch = touch;
  job.spec = engine_spec;
  job.rate = player->rate;
  job.ring_out = rec.ring_out;
  // The progress and stop flags come fresh from the job's defaults, so each render starts at 0 and
  // not stopped.
  rec.rendering = start_render(std::move(job));
  status = "Rendering the file to audio. Press Render again to stop it.";
}

}  // namespace fretverra::live
