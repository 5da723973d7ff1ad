/*
 * Keeps an audio output stream running on a keeper thread and replaces it when it fails. Streams
 * come from the Builder with a pull callback that stamps each call's time and pulls from the feed
 * under the feed's mutex. Every 50 ms the keeper checks for a failure flag or more than 1 s
 * without a callback, and hands a bad stream to a Closer thread. While there is no stream, it
 * pulls 10 ms of the feed every 10 ms and discards it, trying a rebuild every 500 ms. keep()
 * starts the keeper and waits for the first build's answer: a device name or an error.
 */
#include "app/player/shared_out.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <vector>
#include <algorithm>

#include "base/threads.h"

namespace fretverra::shared_out {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds WATCH_STEP{50};
constexpr milliseconds DRAIN_STEP{10};
constexpr milliseconds REBUILD_AFTER{500};
constexpr uint64_t SILENT_MS = 1000;
constexpr const char* NOT_OPENED = "the sound output could not be opened";

// The feed behind its mutex, shared by the keeper and the present stream's data callback.
struct SharedFeed {
  // Pulls from a stream's callback and from the keeper's drain both take this lock, so no two
  // pulls on the feed overlap.
  std::mutex lock;
  std::unique_ptr<player::OutputFeed> feed;
};

uint64_t ms_since(player::DevicePace::Instant from, player::DevicePace::Instant to) {
  // Returns 0 when `to` is not after `from`, so the unsigned result never wraps.
  if (to <= from) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<milliseconds>(to - from).count());
}

// A fresh failed flag and a pull closure that stamps the last callback time.
Callbacks make_callbacks(const std::shared_ptr<SharedFeed>& fed,
                         const std::shared_ptr<std::atomic<uint64_t>>& last_callback,
                         player::DevicePace::Instant start, const player::DevicePace& pace) {
  Callbacks c;
  // A fresh flag for each build, so a dropped stream's failure does not mark its successor;
  // last_callback is shared by all builds.
  c.failed = std::make_shared<std::atomic<bool>>(false);
  c.pull = [fed, last_callback, start, now = pace.now](std::span<float> buffer,
                                                       std::size_t channels) {
    // The time is stamped before taking the lock, so a callback blocked behind the keeper's drain
    // still counts as heard.
    last_callback->store(ms_since(start, now()), std::memory_order_release);
    std::lock_guard<std::mutex> lock(fed->lock);
    fed->feed->pull(buffer, channels);
  };
  return c;
}

// Closes dropped streams on threads of their own, so that a library that takes long to close a
// stream of a vanished server does not hold up the drain; joined when the keeper ends.
class Closer {
 public:
  ~Closer() {
    for (Closing& c : closing_) c.thread.join();
  }
  void close(std::unique_ptr<Stream> stream) {
    // Finished closes are joined first so closing_ does not keep growing; closes still running are
    // left for a later call or the destructor.
    std::erase_if(closing_, [](Closing& c) {
      if (!c.done->load(std::memory_order_acquire)) return false;
      c.thread.join();
      return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([stream = std::move(stream), done]() mutable {
      verra::name_thread("stream closer");
      stream.reset();
      done->store(true, std::memory_order_release);
    });
    closing_.push_back(Closing{std::move(t), std::move(done)});
  }

 private:
  struct Closing {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Closing> closing_;
};

void keeper(player::OutputRequest request, const Builder& build, const player::DevicePace& pace,
            const std::shared_ptr<std::atomic<bool>>& stop) {
  verra::name_thread("shared keeper");
  auto fed = std::make_shared<SharedFeed>();
  fed->feed = std::move(request.feed);
  const player::DevicePace::Instant start = pace.now();
  auto last_callback = std::make_shared<std::atomic<uint64_t>>(0);
  Callbacks callbacks = make_callbacks(fed, last_callback, start, pace);

  verra::Result<Built> first = build(callbacks);
  if (!first) {
    request.answer.set_value(verra::err(first.error()));
    return;
  }
  request.answer.set_value(first->name);
  // Silence is measured from now, not from the keeper's start, so a slow first build does not
  // count as a stalled stream.
  last_callback->store(ms_since(start, pace.now()), std::memory_order_release);
  // Ten milliseconds of interleaved stereo: at 48000 Hz, 480 frames or 960 floats.
  std::vector<float> scratch(2 * static_cast<std::size_t>(request.rate / 100.0), 0.0f);
  std::unique_ptr<Stream> stream = std::move(first->stream);
  Closer closer;
  player::DevicePace::Instant last_attempt = pace.now();

  while (!stop->load(std::memory_order_acquire)) {
    if (stream) {
      pace.sleep(WATCH_STEP);
      const uint64_t now_ms = ms_since(start, pace.now());
      const uint64_t heard = last_callback->load(std::memory_order_acquire);
      // The now_ms > heard test keeps the unsigned subtraction from wrapping if a callback stamped
      // after now_ms was read.
      const bool silent = now_ms > heard && now_ms - heard > SILENT_MS;
      if (callbacks.failed->load(std::memory_order_acquire) || silent) {
        closer.close(std::move(stream));
        // Setting last_attempt here makes the first rebuild wait REBUILD_AFTER.
        last_attempt = pace.now();
      }
      continue;
    }
    {
      // Without a stream, the keeper consumes the feed itself, about 10 ms of audio per step, and
      // throws the samples away.
      std::lock_guard<std::mutex> lock(fed->lock);
      fed->feed->pull(scratch, 2);
    }
    pace.sleep(DRAIN_STEP);
    const player::DevicePace::Instant now = pace.now();
    if (now - last_attempt >= REBUILD_AFTER) {
      last_attempt = now;
      // Each attempt gets new callbacks, so no stale failure flag carries over; after a failed
      // build, the next try comes 500 ms later.
      callbacks = make_callbacks(fed, last_callback, start, pace);
      verra::Result<Built> again = build(callbacks);
      if (again) {
        stream = std::move(again->stream);
        last_callback->store(ms_since(start, pace.now()), std::memory_order_release);
      }
    }
  }
  // The Closer's destructor then joins every close, this one included, before the keeper returns.
  if (stream) closer.close(std::move(stream));
}

}  // namespace

std::unique_ptr<SharedOut> start(player::OutputRequest request, Builder build, player::DevicePace pace) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([request = std::move(request), build = std::move(build),
                      pace = std::move(pace), stop]() mutable {
    keeper(std::move(request), build, pace, stop);
  });
  return std::make_unique<SharedOut>(stop, std::move(thread));
}

verra::Result<std::pair<std::unique_ptr<SharedOut>, std::string>> keep(
    double rate, Builder build, std::unique_ptr<player::OutputFeed> feed, player::DevicePace pace) {
  player::OutputRequest request;
  request.rate = rate;
  request.feed = std::move(feed);
  std::future<verra::Result<std::string>> answer = request.answer.get_future();
  std::unique_ptr<SharedOut> handle = start(std::move(request), std::move(build), std::move(pace));
  std::optional<verra::Result<std::string>> said;
  try {
    // If the promise is destroyed without an answer, get() throws future_error and NOT_OPENED is
    // reported instead.
    said.emplace(answer.get());
  } catch (const std::future_error&) {
  }
  if (!said || !*said) {
    handle.reset();  // waits for the keeper to end
    return verra::err(said ? said->error() : std::string(NOT_OPENED));
  }
  return std::make_pair(std::move(handle), said->value());
}

}  // namespace fretverra::shared_out
