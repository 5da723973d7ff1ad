/*
 * Runs one video job on its own thread and hands its single outcome to the application through a
 * Results channel that the thread shares. The thread sends its result and then closes the channel,
 * while the application polls try_take. Destroying an unfinished Running cancels the job and joins
 * its thread.
 */
#include "app/video/hand/running.h"

#include <sys/resource.h>

#include <cerrno>
#include <utility>

#include "app/video/hand/reply.h"
#include "app/video/make/make.h"
#include "base/threads.h"

namespace fretverra::video::hand {
namespace {

// Below normal: five steps nicer than the thread was, where that is allowed.
void lower_priority() {
  // getpriority can return -1 as a real value, so errno is cleared first and then checked to tell
  // a failure apart. A thread at nice 17 goes to 19, the cap.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, 0, now + 5 > 19 ? 19 : now + 5);
}

}  // namespace

void Results::send(verra::Result<make::Made> r) {
  const std::lock_guard<std::mutex> hold(lock_);
  // Only the first message is kept, and nothing is kept after close.
  if (!message_ && !closed_) message_ = std::move(r);
}

void Results::close() {
  const std::lock_guard<std::mutex> hold(lock_);
  closed_ = true;
}

std::optional<verra::Result<make::Made>> Results::try_take(bool& closed) {
  const std::lock_guard<std::mutex> hold(lock_);
  std::optional<verra::Result<make::Made>> out = std::move(message_);
  message_.reset();
  // closed is reported only once no message is left, so a result sent just before close is still
  // taken first.
  closed = closed_ && !out;
  return out;
}

std::unique_ptr<Running> Running::start(make::Job job, std::optional<osc::PeerAddress> reply_to) {
  return start(std::move(job), reply_to, [](make::Job j, make::Progress& p) {
    return make::make(std::move(j), p);
  });
}

std::unique_ptr<Running> Running::start(make::Job job, std::optional<osc::PeerAddress> reply_to,
                                         Work work) {
  std::unique_ptr<Running> r(new Running());
  r->progress = std::make_shared<make::Progress>();
  r->results = std::make_shared<Results>();
  try {
    r->thread.emplace([job = std::move(job), progress = r->progress, results = r->results,
                       work = std::move(work)]() mutable {
      verra::name_thread("video");
      lower_priority();
      results->send(work(std::move(job), *progress));
      results->close();
    });
  } catch (const std::system_error&) {
    r->results->close();  // the job never ran: the watcher finds the channel closed
  }
  hand::reply(reply_to, "started", 0, "");
  r->reply = reply_to;
  r->started = std::chrono::steady_clock::now();
  return r;
}

Running::~Running() {
  if (finished) {
    if (thread && thread->joinable()) thread->join();
    return;
  }
  // The cancel flag is set before the join so that the work can see it while the join waits.
  progress->cancel.store(true);
  if (thread && thread->joinable()) thread->join();
  hand::reply(reply, "cancelled", 0, "");
}

}  // namespace fretverra::video::hand
