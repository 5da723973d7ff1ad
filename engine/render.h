// Offline rendering: a timed event list driven through an engine in whole blocks, and the
// packaging of the result (silent tail trimmed, 32-bit samples, peak level).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/midi_events.h"
#include "engine/stream/engine.h"

namespace fretverra_core::render {

// A finished render.
struct Rendered {
  std::vector<float> left;
  std::vector<float> right;       // same length as left
  uint64_t note_ons = 0;          // as the caller passed it
  uint64_t voices = 0;            // 0 from package; a caller may fill it
  double duration_seconds = 0.0;  // frames / rate
  double peak_dbfs = 0.0;         // 20 log10 of the largest |sample|; -inf for silence
  uint32_t rate = 0;              // Hz
};

}  // namespace fretverra_core::render

namespace fretverra_core::stream {

// Two channels of 64-bit samples, equal lengths.
struct RenderedChannels {
  std::vector<double> left;
  std::vector<double> right;
};

// Two channels of 32-bit samples as the engine gave them, equal lengths.
struct RenderedFloats {
  std::vector<float> left;
  std::vector<float> right;
  // True when the render ran its whole length (the last event's time and the tail) and was cut
  // there; false when it ended early because the engine fell idle or the watcher stopped it.
  bool cut = false;
};

// Told the progress (0..1) after every block; answers true to go on, false to stop.
using RenderWatcher = std::function<bool(double)>;

// The longest sound a caller should ask for, in seconds (last event's time plus the tail).
inline constexpr double MAX_RENDER_SECONDS = 3600.0;

// Refuses, with a sentence, a list whose last event's time plus the tail is not a finite
// number of seconds up to MAX_RENDER_SECONDS. Callers check before rendering outside input.
verra::Status check_render_length(std::span<const midi::Event> events, double tail_seconds);

// What one rendered block cost: the seconds of the engine's `process` call over the block's
// duration (1024 / rate), the note-ons handed over for the block, and the voices sounding
// after it (held at 65535).
struct BlockCost {
  float load = 0.0f;
  uint16_t note_ons = 0;
  uint16_t voices = 0;
};

// Renders `events` (in time order; the last element's time is taken as the last event's)
// through `engine` in blocks of 1024 frames, for ceil((last + tail) x rate) + 1 frames, ending
// early (on a block boundary) once every event was given, the last event's frame is past and
// the engine is idle, or when the watcher answers false. An empty watcher always goes on.
// Uses the engine through event_on, process and idle only.
RenderedChannels render_offline_watched(Engine& engine, std::span<const midi::Event> events,
                                        double rate, double tail_seconds,
                                        const RenderWatcher& watch);

// The same render; when `costs` is given, one record per rendered block is appended to it.
RenderedChannels render_offline_watched(Engine& engine, std::span<const midi::Event> events,
                                        double rate, double tail_seconds,
                                        std::vector<BlockCost>* costs, const RenderWatcher& watch);

// The same render in the engine's own 32-bit samples: each block goes straight into buffers
// sized once for the whole length (up to the longest render a caller should ask for; past it
// they grow as the render goes on). Widening these samples gives render_offline_watched's.
RenderedFloats render_offline_floats(Engine& engine, std::span<const midi::Event> events,
                                     double rate, double tail_seconds,
                                     std::vector<BlockCost>* costs, const RenderWatcher& watch);

// Trims the tail that stays below -90 dBFS (never below ceil(keep_seconds x rate) frames),
// converts to 32-bit floats and measures the peak. The channels are consumed.
render::Rendered package(std::vector<double> left, std::vector<double> right, double keep_seconds,
                         uint64_t note_ons, uint32_t rate);

// The same for 32-bit channels, which become the piece's own (trimmed in place, not copied).
render::Rendered package(RenderedFloats channels, double keep_seconds, uint64_t note_ons,
                         uint32_t rate);

}  // namespace fretverra_core::stream
