// The shared-mode output's keeper: it opens a stream through a builder (the audio host library's
// layer), answers the player once, watches the stream, drops it when it fails or falls silent,
// drains the ring while there is no stream, and builds a new stream every half second until one
// opens.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "app/player/output.h"
#include "app/player/device_pace.h"
#include "base/result.h"

namespace fretverra::shared_out {

// What a stream calls: `pull` from its data callback with the device's interleaved buffer and
// channel count; its error callback raises `failed`.
struct Callbacks {
  std::function<void(std::span<float>, std::size_t)> pull;
  std::shared_ptr<std::atomic<bool>> failed;
};

// A running stream of the library; dropping it stops and closes it.
class Stream {
 public:
  virtual ~Stream() = default;
};

// A started stream and the device's name (empty when it cannot be read).
struct Built {
  std::unique_ptr<Stream> stream;
  std::string name;
};

// Builds and starts a stream at the player's rate with these callbacks, or gives the error text.
using Builder = std::function<verra::Result<Built>(const Callbacks&)>;

// The player's handle on a running keeper: releasing it raises the stop flag and joins it.
class SharedOut final : public player::ThreadedOutput {
 public:
  using ThreadedOutput::ThreadedOutput;
};

// Starts the keeper thread for `request` and returns at once; the thread answers through
// `request.answer`: the device's name, or the builder's error text (and then ends).
std::unique_ptr<SharedOut> start(player::OutputRequest request, Builder build,
                                 player::DevicePace pace = player::DevicePace::real());

// Starts the keeper and waits for its answer: the handle and the device's name, or the error
// text once the keeper has ended.
verra::Result<std::pair<std::unique_ptr<SharedOut>, std::string>> keep(
    double rate, Builder build, std::unique_ptr<player::OutputFeed> feed,
    player::DevicePace pace = player::DevicePace::real());

}  // namespace fretverra::shared_out
