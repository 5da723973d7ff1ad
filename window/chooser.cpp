/*
 * Runs the desktop's file and colour dialogs on a worker thread and hands their answers back
 * through futures. Each open call first ends any dialog still running, then builds a browse answer
 * and passes it to start, which polls it every 20 ms until it yields a value or end sets stop_.
 * end wakes and joins that thread, then clears stop_ so the next dialog can run. add_choosers
 * gives the platform three separate choosers, so a MIDI, a picture and a colour dialog can each be
 * open at the same time.
 */
#include "window/chooser.h"

#include <chrono>
#include <memory>
#include <utility>

#include "app/core/desktop.h"

namespace fretverra::window {

Chooser::Chooser(std::function<std::uint64_t()> owner,
                 std::function<std::optional<std::filesystem::path>()> documents)
    : owner_(std::move(owner)), documents_(std::move(documents)) {}

// Ends and joins any running dialog, so the worker, which captures this, never outlives the
// object.
Chooser::~Chooser() { end(); }

// stop_ is set under the lock and the worker notified, then joined outside the lock because the
// worker needs the lock to see stop_; clearing stop_ afterwards lets the next start poll again.
void Chooser::end() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> g(lock_);
  stop_ = false;
}

std::future<std::optional<std::filesystem::path>> Chooser::open(
    const std::optional<std::string>& folder, const std::optional<std::filesystem::path>& file) {
  end();
  std::optional<std::filesystem::path> kept;
  if (folder && !folder->empty()) kept = std::filesystem::path(*folder);
  // The archive comes from the documents callback when one was given, else from no folder; an
  // owner of 0 attaches the dialog to no window.
  const auto archive = browse::song_archive(documents_ ? documents_() : std::nullopt);
  return start(browse::midi_file(kept, file, archive, owner_ ? owner_() : 0));
}

std::future<std::optional<std::filesystem::path>> Chooser::open_picture(
    const std::optional<std::filesystem::path>& folder) {
  end();
  browse::Kind kind;
  kind.folder = folder;
  kind.filters = {{"Pictures", "*.jpg;*.jpeg;*.png"}};
  kind.title = "Choose a picture";
  return start(browse::open_box(kind, owner_ ? owner_() : 0));
}

std::future<std::optional<browse::Rgb>> Chooser::open_colour(browse::Rgb start_at) {
  end();
  return start(browse::colour(start_at, owner_ ? owner_() : 0));
}

template <class T>
std::future<std::optional<T>> Chooser::start(browse::Answer<T> answer) {
  std::promise<std::optional<T>> promise;
  auto future = promise.get_future();
  // The worker holds the lock while it polls and releases it only inside wait_for, so end's write
  // to stop_ waits for a poll in progress to finish.
  thread_ = std::thread([this, answer = std::move(answer), promise = std::move(promise)]() mutable {
    std::unique_lock<std::mutex> g(lock_);
    while (true) {
      if (auto done = answer.poll()) {
        promise.set_value(std::move(*done));
        return;
      }
      // With the predicate, wait_for returns true only once stop_ is set; a timeout returns false
      // and the loop polls again.
      if (wake_.wait_for(g, std::chrono::milliseconds(20), [this] { return stop_; })) break;
    }
    g.unlock();
    answer = {};  // ends the dialog
    // An ended dialog still sets the promise, so the future gets an empty answer instead of a
    // broken promise.
    promise.set_value(std::nullopt);
  });
  return future;
}

void add_choosers(live::Platform& platform, const std::function<std::uint64_t()>& owner) {
  auto browser = std::make_shared<Chooser>(
      owner, [] { return desktop::known_folder(desktop::Known::Documents); });
  platform.browse_midi = [browser](const std::optional<std::string>& folder,
                                   const std::optional<std::filesystem::path>& file) {
    return browser->open(folder, file);
  };
  auto pictures = std::make_shared<Chooser>(owner, nullptr);
  platform.browse_picture = [pictures](const std::optional<std::filesystem::path>& folder) {
    return pictures->open_picture(folder);
  };
  auto colours = std::make_shared<Chooser>(owner, nullptr);
  platform.browse_colour = [colours](browse::Rgb start) { return colours->open_colour(start); };
  platform.chooser_missing = browse::missing_tool;
}

}  // namespace fretverra::window
