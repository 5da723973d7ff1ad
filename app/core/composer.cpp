// Answering the composer: its video, part render, channel, room and preset requests.
#include "app/core/app.h"

namespace fretverra::live {

void App::composer_video_tick() {}

void App::composer_requests_tick() { part_render_tick(); }

}  // namespace fretverra::live
