// Videos from the application: the Make video action, the make-video box and the job's progress.
#include "app/core/app.h"

namespace fretverra::live {

void App::make_video() {}

void App::video_box(std::uint8_t /*press*/) {}

void App::command_line_video_tick() {}

void App::video_job_tick() {}

}  // namespace fretverra::live
