// The application's recordings and renders: the take being collected and its writers, the
// running render of the open MIDI file with the file settings of renders, and the composer's
// part render thread.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/take_files.h"
#include "app/core/dialog.h"
#include "app/core/renders.h"
#include "base/result.h"
#include "dsp/file_level.h"

namespace fretverra::live {

class Recordings {
 public:
  // Per frame: a finished render's outcome goes to the status line, and its file to the
  // finished box when no dialog is open.
  void render_tick(std::string& status, std::optional<Dialog>& dialog);
  // Per frame: the outcome of each take writer that has finished goes to the status line.
  void writers_tick(std::string& status);

  std::optional<Take> take;
  double take_rate = 0.0;  // the rate of the player that recorded the take being collected
  std::vector<std::future<verra::Result<std::string>>> take_writers;
  std::optional<Rendering> rendering;
  fretverra_core::loudness::FileLevel file_level;
  bool ring_out = true;  // rendered and recorded files ring out (else fade out)
  std::shared_ptr<std::atomic<bool>> part_render_busy = std::make_shared<std::atomic<bool>>(false);
  std::thread part_render_thread;  // the composer's part render, joined before the next and at the end
};

}  // namespace fretverra::live
