#include "engine/render.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "base/convert.h"
#include "base/db.h"
#include "base/fpmode.h"
#include "base/large_pages.h"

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
  using Clock = std::chrono::steady_clock;
  const double block_seconds = static_cast<double>(BLOCK) / rate;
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

  std::array<float, BLOCK> left{};
  std::array<float, BLOCK> right{};
  uint64_t off = 0;
  std::size_t i = 0;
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
    const Clock::time_point before = Clock::now();
    engine.process(left, right);
    if (costs) {
      const double took = std::chrono::duration<double>(Clock::now() - before).count();
      const std::size_t voices = engine.active_voices();
      costs->push_back({static_cast<float>(std::fmax(took, 0.0) / block_seconds), note_ons,
                        static_cast<uint16_t>(std::min<std::size_t>(voices, 65535))});
    }
    // Into the reserved room: a copy of one block that is still in the cache.
    out.left.insert(out.left.end(), left.begin(), left.end());
    out.right.insert(out.right.end(), right.begin(), right.end());
    off += BLOCK;
    if (i == events.size() && off > events_end && engine.idle()) break;
    const double progress = std::min(
        static_cast<double>(off) / static_cast<double>(std::max<uint64_t>(events_end, 1)), 1.0);
    if (watch && !watch(progress)) break;
    if (off >= frames_max) break;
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
