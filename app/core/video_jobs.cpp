/*
 * Runs the single video job from start to finish. `start` replaces any job with a new one and
 * stamps its start time. `tick` reads the job's shared progress counters each frame and shows
 * percent and time left in the box's Making stage, or on the status line when a composer asked. It
 * also replies to that composer at most once a second. When the result channel gives a result or
 * closes, `tick` joins the thread, reports the outcome, keeps a saved video and moves a shown box
 * to Done or Failed; `take_request` hands over the command line's request once.
 */
#include "app/core/video_jobs.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "app/video/hand/reply.h"
#include "base/convert.h"
#include "base/numfmt.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

using video::hand::Stage;
using video::hand::VideoBox;

// "{m}:{ss} left", or empty without an estimate.
std::string time_left(std::optional<std::uint64_t> seconds) {
  // Without an estimate the text stays empty, so the box and status line show no time.
  if (!seconds) return {};
  // Seconds are split into minutes and zero-padded seconds: 125 gives "2:05 left".
  const std::uint64_t s = *seconds % 60;
  return std::to_string(*seconds / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s) + " left";
}

// The time left: the job's own figure, else an estimate from the progress once it is 2 %.
std::optional<std::uint64_t> seconds_left(std::uint32_t per_mille, std::uint32_t posted,
                                          double elapsed) {
  // A figure posted by the job wins over any estimate made here.
  if (posted != video::make::Progress::NO_ESTIMATE) return posted;
  // Below 20 per mille (2 %) the estimate would be too rough, and this also keeps per_mille from
  // being zero in the division below.
  if (per_mille < 20) return std::nullopt;
  // The remaining share is scaled by the time so far: 250 per mille after 10 s gives ceil(750 × 10
  // / 250) = 30 s.
  const double estimate = std::ceil(double(1000 - per_mille) * elapsed / double(per_mille));
  // Clamped into the range of a 32-bit unsigned value before conversion.
  return std::uint64_t(std::clamp(estimate, 0.0, 4294967295.0));
}

// "m:ss" of a length in seconds, taken to the nearest second.
std::string minutes(double seconds) {
  // Negative lengths count as zero; 125.6 s rounds to 126 and shows as "2:06".
  const auto whole = verra::round_sat<std::int64_t>(std::max(seconds, 0.0));
  const std::int64_t s = whole % 60;
  return std::to_string(whole / 60) + ":" + (s < 10 ? "0" : "") + std::to_string(s);
}

}  // namespace

void VideoJobs::start(video::make::Job job, std::optional<osc::PeerAddress> reply,
                      const video::hand::Running::Work& work, Instant at) {
  // The previous job is dropped before the new one is made, so only one job is held at a time.
  video_job.reset();
  video_job = work ? video::hand::Running::start(std::move(job), reply, work)
                   : video::hand::Running::start(std::move(job), reply);
  video_job->started = at;
  // Progress replies are paced from the start, so the first one goes out a second after it.
  video_progress_at = at;
}

std::optional<video::hand::MakeVideoArgs> VideoJobs::take_request() {
  std::optional<video::hand::MakeVideoArgs> taken = std::move(video_request);
  video_request.reset();
  return taken;
}

void VideoJobs::tick(Instant at, std::optional<Dialog>& dialog, std::string& status) {
  if (!video_job) return;
  video::hand::Running& job = *video_job;
  // Clamped to 1000 so that percent stays at or below 100 and the estimate never goes negative.
  const std::uint32_t per_mille = std::min<std::uint32_t>(job.progress->per_mille.load(), 1000);
  // Elapsed time is zero when the clock is not past the start.
  const double elapsed =
      at > job.started ? std::chrono::duration<double>(at - job.started).count() : 0.0;
  const std::string left =
      time_left(seconds_left(per_mille, job.progress->seconds_left.load(), elapsed));
  const std::uint32_t percent = per_mille / 10;
  // The box gets progress only if the open dialog is the video box and it is in its Making stage.
  Stage::Making* shown = nullptr;
  if (dialog && std::holds_alternative<Dialog::Video>(dialog->kind)) {
    shown = std::get_if<Stage::Making>(&std::get<Dialog::Video>(dialog->kind).box.stage.now);
  }
  // A composer's job has no box of its own, so its progress goes to the status line instead.
  if (!job.reply) {
    if (shown) *shown = Stage::Making{left, percent};
  } else {
    status = "Making a video for ScoreVerra: " + std::to_string(percent) + "%" +
             (left.empty() ? "" : ", " + left) + ". Make video stops it.";
  }
  if (at - video_progress_at >= std::chrono::seconds(1)) {
    video_progress_at = at;
    video::hand::reply(job.reply, "progress", percent, left);
  }
  bool closed = false;
  auto taken = job.results->try_take(closed);
  // Nothing to take and the channel still open means the job is still running.
  if (!taken && !closed) return;
  // A closed channel with no result means the worker ended without answering, which counts as a
  // failure.
  verra::Result<video::make::Made> result =
      taken ? std::move(*taken)
            : verra::Result<video::make::Made>(
                  verra::err("The video couldn't be made: its work stopped."));
  job.finished = true;
  if (job.thread && job.thread->joinable()) job.thread->join();
  // The asker is copied now, because `video_job.reset()` below destroys the job that holds it.
  const std::optional<osc::PeerAddress> asker = job.reply;
  std::string outcome;
  if (result) {
    const std::string path = verra::lossy_utf8(result->path.string());
    video::hand::reply(asker, "done", 100, path);
    outcome = "Saved the video " + path + " (" + minutes(result->seconds) + ", made in " +
              verra::fmt_fixed(result->took, 0) + " s)." +
              (result->software
                   ? " The graphics hardware's encoder failed, so the software encoder made it."
                   : "");
    saved_video = video::hand::Saved{result->path, outcome};
  } else {
    outcome = result.error();
    // A cancelled job is reported as "cancelled" with an empty message; any other error is sent as
    // it reads.
    video::hand::reply(asker, outcome == video::make::CANCELLED ? "cancelled" : "failed", 0,
                       outcome == video::make::CANCELLED ? "" : outcome);
  }
  video_job.reset();
  status = outcome;
  // A composer's job ends here and leaves the user's box alone.
  if (asker) return;
  // A box that was put aside during the job is not brought back once the job is done.
  kept_box.reset();
  // `shown` still points into the unchanged dialog, so the box is moved to Done or Failed only
  // while it is on screen.
  if (!shown) return;
  VideoBox& box = std::get<Dialog::Video>(dialog->kind).box;
  if (result) {
    box.stage.now = Stage::Done{result->path, outcome};
  } else {
    box.stage.now = Stage::Failed{outcome};
  }
}

}  // namespace fretverra::live
