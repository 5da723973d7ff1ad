/*
 * Polls the running render and each take writer once per frame without blocking, and turns each
 * outcome that is ready into the status line. Finished entries are dropped, so each outcome is
 * reported once.
 */
#include "app/core/recordings.h"

#include <chrono>
#include <utility>

#include "base/text.h"

namespace fretverra::live {

void Recordings::render_tick(std::string& status, std::optional<Dialog>& dialog) {
  // A zero wait only checks readiness, so a frame never blocks on a render that is still running.
  if (!rendering || rendering->result.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    return;
  std::optional<verra::Result<RenderDone>> result;
  try {
    result.emplace(rendering->result.get());
  } catch (const std::future_error&) {
    result.reset();  // the render thread ended without a result
  }
  // Dropping the rendering raises its stop flag and joins its thread, which has already handed
  // over its result.
  rendering.reset();
  if (!result) {
    status = "The render failed.";
  } else if (*result) {
    status = (*result)->message;
    if (!dialog) dialog = Dialog{Dialog::Finished{std::move((*result)->path), (*result)->message}};
  } else if (result->error().starts_with(RENDER_STOPPED)) {
    status = result->error();
  } else {
    status = "The render failed: " + verra::without_end_dots(result->error()) + ".";
  }
}

void Recordings::writers_tick(std::string& status) {
  for (auto it = take_writers.begin(); it != take_writers.end();) {
    if (it->wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    auto result = it->get();
    status = result ? *result : "record: " + result.error();
    // erase returns the next writer, so the loop goes on without skipping one.
    it = take_writers.erase(it);
  }
}

}  // namespace fretverra::live
