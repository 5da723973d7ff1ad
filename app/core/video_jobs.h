// The application's video jobs: the one video being made, the make-video box put aside while it
// is made, the last video saved, the command line's video request and the pace of the
// composer's progress replies.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/core/dialog.h"
#include "app/core/instant.h"
#include "app/core/video_box.h"
#include "app/osc/reply.h"
#include "app/video/hand/request.h"
#include "app/video/hand/running.h"
#include "app/video/make/job.h"

namespace fretverra::live {

class VideoJobs {
 public:
  // Starts the job on its thread, in place of the one before; `work` (when not empty) does the
  // work in place of the video maker.
  void start(video::make::Job job, std::optional<osc::PeerAddress> reply,
             const video::hand::Running::Work& work, Instant at);
  // Per frame: the running job's progress goes to the box (or to the status line when the
  // composer asked) and to the composer once a second; a finished job's outcome goes to the
  // status line, the composer and the box, and a saved video is kept.
  void tick(Instant at, std::optional<Dialog>& dialog, std::string& status);
  // The command line's video request, taken once.
  std::optional<video::hand::MakeVideoArgs> take_request();

  std::unique_ptr<video::hand::Running> video_job;  // the one video being made
  std::optional<video::hand::VideoBox> kept_box;    // put aside while its video is made
  std::optional<video::hand::Saved> saved_video;    // the last video saved
  Instant video_progress_at;                        // the last progress reply
  // The video options of the command line, when asked.
  std::optional<video::hand::MakeVideoArgs> video_request;
};

}  // namespace fretverra::live
