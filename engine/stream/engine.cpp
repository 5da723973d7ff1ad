/*
 * Stops the program when a whole-block engine is asked for a piece, and asserts that both buffers
 * can hold the frames to render.
 */
#include "engine/stream/engine.h"

#include "base/result.h"

namespace fretverra_core::stream {

void Engine::process_piece(std::span<float>, std::span<float>) {
  verra::invariant_failed("not implemented: this engine renders whole blocks", __FILE__, __LINE__);
}

void Engine::check_buffers(std::span<float> left, std::span<float> right, std::size_t frames) {
  VERRA_ASSERT(left.size() >= frames && right.size() >= frames);
}

}  // namespace fretverra_core::stream
