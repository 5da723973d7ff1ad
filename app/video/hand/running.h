// A video job on a thread of its own, as the application holds it while the video is made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "app/osc/reply.h"
#include "app/video/make/job.h"
#include "base/result.h"

namespace fretverra::video::hand {

// The job's one message, or nothing yet; `closed` once the job ended without one.
class Results {
 public:
  void send(verra::Result<make::Made> r);
  void close();
  // The message when it has come (taken once), else none; `closed` tells a job that stopped.
  std::optional<verra::Result<make::Made>> try_take(bool& closed);

 private:
  std::mutex lock_;
  std::optional<verra::Result<make::Made>> message_;
  bool closed_ = false;
};

class Running {
 public:
  // Starts the job on a thread named "video" at lowered priority and tells the composer
  // "started" (when there is a reply address).
  static std::unique_ptr<Running> start(make::Job job, std::optional<osc::PeerAddress> reply);
  // The same with the work done by `work` in place of the video maker (tests hold it there).
  using Work = std::function<verra::Result<make::Made>(make::Job, make::Progress&)>;
  static std::unique_ptr<Running> start(make::Job job, std::optional<osc::PeerAddress> reply,
                                        Work work);

  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // An unfinished job is cancelled and waited for, and the composer told "cancelled".
  ~Running();

  std::shared_ptr<Results> results;
  std::chrono::steady_clock::time_point started;
  std::optional<osc::PeerAddress> reply;
  std::shared_ptr<make::Progress> progress;
  std::optional<std::thread> thread;
  bool finished = false;

 private:
  Running() = default;
};

}  // namespace fretverra::video::hand
