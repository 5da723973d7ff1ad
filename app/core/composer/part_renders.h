// Part renders for the composer: one part, or the parts of a band limited together, rendered
// with the sound as it is on a thread of their own and written as 32-bit float WAV files where
// the composer asked; every request that reaches the thread gets exactly one "/kv/rendered".
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_spec.h"
#include "app/offline_sound.h"
#include "app/remote/requests.h"
#include "app/touch.h"
#include "base/result.h"

namespace fretverra::live {

// Everything a part render needs, moved into its thread.
struct PartRenderJob {
  osc::RenderAsk request;
  std::vector<HeardLayer> layers;
  touch::Touch touch;
  EngineSpec spec;
  double rate = 48000.0;  // the request's, else the output's
  // True while a part render runs; cleared by the thread just before it answers.
  std::shared_ptr<std::atomic<bool>> busy;
};

// The answer of a part render: "done" or "error", and its text.
struct PartAnswer {
  std::string status;
  std::string text;
};

// Renders and writes the job's parts (no answer is sent).
PartAnswer render_part(const PartRenderJob& job);

// Starts the part render thread and returns it at once; the thread answers the request itself.
std::thread render_part_in_background(PartRenderJob job);

// The frames up to the shorter channel's length as a stereo 32-bit float WAV file (extensible
// header), written whole. "{path} could not be written: {reason}" when it cannot be created.
verra::Status write_wav_f32(const std::filesystem::path& path, std::span<const float> left,
                            std::span<const float> right, std::uint32_t rate);

}  // namespace fretverra::live
