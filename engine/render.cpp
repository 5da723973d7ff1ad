#include "engine/render.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string>
#include <system_error>
#include <thread>

#include "base/convert.h"
#include "base/db.h"
#include "base/fpmode.h"
#include "base/large_pages.h"
#include "base/threads.h"

namespace fretverra_core::stream {
namespace {

// Seconds x rate as a frame count: negative and NaN give 0, beyond 2^64 the largest count.
uint64_t frames_ceil(double seconds, double rate) {
  return verra::sat_cast<uint64_t>(std::ceil(seconds * rate));
}
uint64_t frames_round(double seconds, double rate) {
  return verra::sat_cast<uint64_t>(verra::round_half_away(seconds * rate));
}

// -90 dBFS.
constexpr double AUDIBLE = 3.1622776601683775e-05;

// The blocks reserved up front at most: the longest render a caller should ask for. A longer
// one grows as it goes, so an absurd length costs memory only as far as it is rendered.
uint64_t reserve_blocks(double rate) { return frames_ceil(MAX_RENDER_SECONDS, rate) / BLOCK + 2; }

// The frame after the last one that is louder than -90 dBFS in either channel, never before
// `keep` (nor past the left channel's length).
template <class T>
std::size_t audible_end(const std::vector<T>& left, const std::vector<T>& right, uint64_t keep) {
  const std::size_t len = left.size();
  std::size_t end = static_cast<std::size_t>(std::min<uint64_t>(len, keep));
  for (std::size_t i = len; i > 0 && i - 1 >= keep; --i) {
    const std::size_t f = i - 1;
    const bool audible =
        std::fabs(left[f]) > AUDIBLE || (f < right.size() && std::fabs(right[f]) > AUDIBLE);
    if (audible) {
      end = i;
      break;
    }
  }
  VERRA_ASSERT(right.size() >= end);
  return end;
}

// The piece's record around its samples: duration, note-ons and the peak in dBFS.
void describe(render::Rendered& r, float peak, uint64_t note_ons, uint32_t rate) {
  r.note_ons = note_ons;
  r.voices = 0;
  r.duration_seconds = static_cast<double>(r.left.size()) / static_cast<double>(rate);
  r.peak_dbfs = peak > 0.0f ? verra::gain_to_db(static_cast<double>(peak))
                            : -std::numeric_limits<double>::infinity();
  r.rate = rate;
}

// The frames a render may take: up to `total` (the last event's time and the tail), never past
// `frames_max` = total + 1; `events_end` is the last event's frame.
struct Extent {
  uint64_t events_end = 0;
  uint64_t frames_max = 0;
};

// Blocks rendered on the calling thread, through `process`, timed when costs are kept.
class OneThread {
 public:
  OneThread(Engine& engine, RenderedFloats& out, std::vector<BlockCost>* costs, double rate)
      : engine_(engine), out_(out), costs_(costs), block_seconds_(static_cast<double>(BLOCK) / rate) {}

  void render(uint16_t note_ons) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point before = Clock::now();
    engine_.process(left_, right_);
    if (costs_) {
      const double took = std::chrono::duration<double>(Clock::now() - before).count();
      const std::size_t voices = engine_.active_voices();
      costs_->push_back({static_cast<float>(std::fmax(took, 0.0) / block_seconds_), note_ons,
                         static_cast<uint16_t>(std::min<std::size_t>(voices, 65535))});
    }
    // Into the reserved room: a copy of one block that is still in the cache.
    out_.left.insert(out_.left.end(), left_.begin(), left_.end());
    out_.right.insert(out_.right.end(), right_.begin(), right_.end());
  }
  bool idle() { return engine_.idle(); }
  void finish() {}

 private:
  Engine& engine_;
  RenderedFloats& out_;
  std::vector<BlockCost>* costs_;
  double block_seconds_;
  std::array<float, BLOCK> left_{};
  std::array<float, BLOCK> right_{};
};

// Hand-over slots between an engine's two stages: how many blocks the front may run ahead.
constexpr uint32_t STAGE_SLOTS = 32;
// A stage that had to sleep is woken once this many blocks wait for it (or the render ends):
// the two threads then pass each other whole runs of blocks, not one at a time.
constexpr uint32_t WAKE_AFTER = 8;

// Waits until `ready()` holds: looks a while (blocks follow each other within a fraction of a
// millisecond), then sleeps on `word`, which changes whenever `ready()` may have turned true.
template <class Ready>
void await(const std::atomic<uint32_t>& word, Ready ready) {
  for (int look = 0; look < 1000; ++look) {
    if (ready()) return;
    _mm_pause();
  }
  for (;;) {
    const uint32_t seen = word.load(std::memory_order_acquire);
    if (ready()) return;
    word.wait(seen, std::memory_order_acquire);
  }
}

// Blocks rendered by an engine's two stages on two threads: the calling thread runs the fronts
// (and gives the events and decides when to stop), a thread of its own the backs, up to
// STAGE_SLOTS blocks behind, appending each block to the output in order. The output is the
// one thread's, bit for bit.
class TwoThreads {
 public:
  TwoThreads(BlockStages& stages, RenderedFloats& out) : stages_(stages), out_(out) {}
  ~TwoThreads() { stop(); }
  TwoThreads(const TwoThreads&) = delete;
  TwoThreads& operator=(const TwoThreads&) = delete;

  // Starts the backs' thread; false when the system gives none.
  bool start() {
    try {
      backs_ = std::thread([this] { run_backs(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The next block's front, into a slot the back has taken (waiting for one if none is free).
  void render(uint16_t) {
    const uint32_t k = fronted_.load(std::memory_order_relaxed);
    await(backed_, [&] { return k - backed_.load(std::memory_order_acquire) < STAGE_SLOTS; });
    stages_.front(k % STAGE_SLOTS);
    fronted_.store(k + 1, std::memory_order_release);
    if (k + 1 - backed_.load(std::memory_order_relaxed) >= WAKE_AFTER) fronted_.notify_one();
  }

  // Idle after the last block given: the back's half is asked once it has caught up.
  bool idle() {
    if (!stages_.front_idle()) return false;
    const uint32_t k = fronted_.load(std::memory_order_relaxed);
    fronted_.notify_one();
    await(backed_, [&] { return backed_.load(std::memory_order_acquire) == k; });
    return stages_.back_idle();
  }

  // Waits for the back to render every block given; a failure of the back's is raised here.
  void finish() {
    stop();
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  // Set in `fronted_` once no more blocks come.
  static constexpr uint32_t ENDED = uint32_t{1} << 31;

  void stop() {
    if (!backs_.joinable()) return;
    fronted_.fetch_or(ENDED, std::memory_order_release);
    fronted_.notify_one();
    backs_.join();
  }

  void run_backs() {
    verra::name_thread("fretverra back");
    verra::FlushGuard flush;  // the same number forms as the fronts' thread
    for (uint32_t k = 0;; ++k) {
      uint32_t given = 0;
      await(fronted_, [&] {
        given = fronted_.load(std::memory_order_acquire);
        return (given & ~ENDED) != k || (given & ENDED) != 0;
      });
      if ((given & ~ENDED) == k) return;  // ended, and every block given is done
      if (!failure_) {
        try {
          stages_.back(k % STAGE_SLOTS, left_, right_);
          out_.left.insert(out_.left.end(), left_.begin(), left_.end());
          out_.right.insert(out_.right.end(), right_.begin(), right_.end());
        } catch (...) {
          failure_ = std::current_exception();
        }
      }
      backed_.store(k + 1, std::memory_order_release);
      // The front sleeps only on a full ring or for the last block: woken once a run of slots
      // is free, or at once when nothing is left.
      const uint32_t waiting = (given & ~ENDED) - (k + 1);
      if (waiting == 0 || STAGE_SLOTS - waiting >= WAKE_AFTER) backed_.notify_one();
    }
  }

  BlockStages& stages_;
  RenderedFloats& out_;  // the back's alone until it is joined
  std::array<float, BLOCK> left_{};
  std::array<float, BLOCK> right_{};
  std::exception_ptr failure_;
  std::atomic<uint32_t> fronted_{0};  // blocks given to the back, with ENDED at the end
  std::atomic<uint32_t> backed_{0};   // blocks the back has rendered
  std::thread backs_;
};

// The render's loop: each block's events given, the block rendered, and the test whether to go
// on, through either way of rendering blocks. True when it ran to its whole length.
template <class Blocks>
bool play_blocks(Engine& engine, Blocks& blocks, std::span<const midi::Event> events, double rate,
                 const Extent& extent, const RenderWatcher& watch) {
  uint64_t off = 0;
  std::size_t i = 0;
  bool whole = false;
  while (true) {
    uint16_t note_ons = 0;
    for (; i < events.size(); ++i) {
      const midi::Event& e = events[i];
      const uint64_t frame = frames_round(e.time, rate);
      if (frame >= off && frame - off >= BLOCK) break;
      const std::size_t offset = frame < off ? 0 : static_cast<std::size_t>(frame - off);
      engine.event_on(offset, e.channel, e.kind);
      if (e.kind.tag() == midi::Tag::NoteOn) ++note_ons;
    }
    blocks.render(note_ons);
    off += BLOCK;
    if (i == events.size() && off > extent.events_end && blocks.idle()) break;
    const double progress =
        std::min(static_cast<double>(off) /
                     static_cast<double>(std::max<uint64_t>(extent.events_end, 1)),
                 1.0);
    if (watch && !watch(progress)) break;
    if (off >= extent.frames_max) {
      whole = true;
      break;
    }
  }
  blocks.finish();
  return whole;
}

// The engine's stages when the render may split them over two threads: not when block costs or
// stage times are measured (they time the whole block on one thread), not on one processor.
BlockStages* two_stages(Engine& engine, std::vector<BlockCost>* costs, uint64_t blocks_max) {
  if (costs != nullptr || MEASURING.load(std::memory_order_relaxed)) return nullptr;
  if (std::thread::hardware_concurrency() == 1) return nullptr;
  if (blocks_max >= (uint64_t{1} << 31)) return nullptr;  // past the hand-over's block count
  return engine.stages(STAGE_SLOTS);
}

}  // namespace

verra::Status check_render_length(std::span<const midi::Event> events, double tail_seconds) {
  const double last = events.empty() ? 0.0 : events.back().time;
  const double seconds = last + std::fmax(tail_seconds, 0.0);
  if (!std::isfinite(seconds)) return verra::err("the events' times are not finite numbers");
  if (seconds > MAX_RENDER_SECONDS) {
    // Past a count of seconds a person reads at a glance, the length is not named at all.
    if (seconds >= 1e12) return verra::err("the music lasts longer than the hour a render can take");
    return verra::err("the music lasts " + std::to_string(verra::sat_cast<uint64_t>(seconds)) +
                      " seconds, longer than the hour a render can take");
  }
  return {};
}

RenderedChannels render_offline_watched(Engine& engine, std::span<const midi::Event> events,
                                        double rate, double tail_seconds,
                                        const RenderWatcher& watch) {
  return render_offline_watched(engine, events, rate, tail_seconds, nullptr, watch);
}

RenderedChannels render_offline_watched(Engine& engine, std::span<const midi::Event> events,
                                        double rate, double tail_seconds,
                                        std::vector<BlockCost>* costs, const RenderWatcher& watch) {
  RenderedFloats floats = render_offline_floats(engine, events, rate, tail_seconds, costs, watch);
  RenderedChannels out;
  out.left.assign(floats.left.begin(), floats.left.end());
  std::vector<float>().swap(floats.left);
  out.right.assign(floats.right.begin(), floats.right.end());
  return out;
}

RenderedFloats render_offline_floats(Engine& engine, std::span<const midi::Event> events,
                                     double rate, double tail_seconds,
                                     std::vector<BlockCost>* costs, const RenderWatcher& watch) {
  verra::FlushGuard flush;
  RenderedFloats out;
  const double last = events.empty() ? 0.0 : events.back().time;
  const double tail = std::fmax(tail_seconds, 0.0);
  const uint64_t total = frames_ceil(last + tail, rate);
  const uint64_t events_end = frames_ceil(last, rate);
  if (total == std::numeric_limits<uint64_t>::max()) return out;  // total + 1 does not fit
  const uint64_t frames_max = total + 1;
  // Whole blocks are rendered; the last one is cut to frames_max at the end. Pages of the
  // reserve that the render never reaches are never touched, so they cost no memory.
  const uint64_t blocks_max = frames_max / BLOCK + (frames_max % BLOCK != 0 ? 1 : 0);
  const uint64_t reserve = std::min(blocks_max, reserve_blocks(rate)) * BLOCK;
  out.left.reserve(static_cast<std::size_t>(reserve));
  out.right.reserve(static_cast<std::size_t>(reserve));
  verra::prefer_large_pages(out.left.data(), out.left.capacity() * sizeof(float));
  verra::prefer_large_pages(out.right.data(), out.right.capacity() * sizeof(float));

  const Extent extent{events_end, frames_max};
  bool rendered = false;
  if (BlockStages* stages = two_stages(engine, costs, blocks_max)) {
    TwoThreads blocks(*stages, out);
    if (blocks.start()) {
      out.cut = play_blocks(engine, blocks, events, rate, extent, watch);
      rendered = true;
    }
  }
  if (!rendered) {
    OneThread blocks(engine, out, costs, rate);
    out.cut = play_blocks(engine, blocks, events, rate, extent, watch);
  }
  if (out.left.size() > frames_max) {
    out.left.resize(frames_max);
    out.right.resize(frames_max);
  }
  return out;
}

render::Rendered package(std::vector<double> left, std::vector<double> right, double keep_seconds,
                         uint64_t note_ons, uint32_t rate) {
  const std::size_t end = audible_end(left, right, frames_ceil(keep_seconds, rate));
  render::Rendered r;
  r.left.resize(end);
  r.right.resize(end);
  float peak = 0.0f;
  for (std::size_t f = 0; f < end; ++f) {
    const float a = static_cast<float>(left[f]);
    const float b = static_cast<float>(right[f]);
    r.left[f] = a;
    r.right[f] = b;
    peak = std::fmax(peak, std::fmax(std::fabs(a), std::fabs(b)));
  }
  std::vector<double>().swap(left);
  std::vector<double>().swap(right);
  describe(r, peak, note_ons, rate);
  return r;
}

render::Rendered package(RenderedFloats channels, double keep_seconds, uint64_t note_ons,
                         uint32_t rate) {
  const std::size_t end =
      audible_end(channels.left, channels.right, frames_ceil(keep_seconds, rate));
  render::Rendered r;
  r.left = std::move(channels.left);
  r.right = std::move(channels.right);
  r.left.resize(end);
  r.right.resize(end);
  float peak = 0.0f;
  for (std::size_t f = 0; f < end; ++f) {
    peak = std::fmax(peak, std::fmax(std::fabs(r.left[f]), std::fabs(r.right[f])));
  }
  describe(r, peak, note_ons, rate);
  return r;
}

}  // namespace fretverra_core::stream
