// What the single render and the band render share: reading the performance (a Standard MIDI
// File or a part's event text), the outputs' check against the input and each other, where the
// sound comes from, and the timed offline render.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/failure.h"
#include "app/sound_args.h"
#include "base/result.h"
#include "engine/midi_file_reader.h"
#include "engine/params.h"
#include "engine/render.h"
#include "engine/stream/engine.h"

namespace fretverra {

// The performance file's bytes, and whether they are event text (the file name's extension is
// "kvevents" in any ASCII case) rather than a Standard MIDI File.
struct Performance {
  std::string bytes;
  bool event_text = false;
};

// Reads the input whole: "cannot read {}: {}" with the system's reason.
verra::Result<Performance> read_performance(const std::filesystem::path& input);

// The performance's events, of MIDI channel `channel` (0 to 15) only when one is given. Event
// text must be UTF-8 ("{} is not UTF-8 text") and well formed ("{}: {}", the input and the
// reader's sentence); a MIDI file's fault reads "invalid MIDI file: {}".
verra::Result<fretverra_core::midi::Parsed> read_events(const Performance& performance,
                                                        const std::filesystem::path& input,
                                                        std::optional<std::uint8_t> channel);

// Refuses, before any work, an output that is the input file or the same file as another
// output of the run: the same file where it exists, else the same absolute path. The sentence
// reads "cannot write {}: {}".
verra::Status check_outputs(const std::filesystem::path& input,
                            std::span<const std::filesystem::path> outputs);

// Note-on events in a list.
std::uint64_t count_notes(std::span<const fretverra_core::midi::Event> events);

// The largest sample magnitude over both channels, and it in dB (minus infinity for 0).
float largest_magnitude(std::span<const float> left, std::span<const float> right);
double peak_dbfs(std::span<const float> left, std::span<const float> right);

// The time of the list's last event, 0 for an empty list.
double last_time(std::span<const fretverra_core::midi::Event> events);

// Where a render's sound comes from: the parameter set the report lists and a playing engine
// at a rate, both from the sound options.
struct SoundSource {
  std::function<verra::Result<fretverra_core::params::Params>(const SoundArgs&)> params;
  std::function<verra::Result<std::unique_ptr<fretverra_core::stream::Engine>>(
      const SoundArgs&, const fretverra_core::params::Params&, double)>
      engine;
};

// The tool's own: SoundArgs::player_params and SoundArgs::engine.
SoundSource sound_source();

// Renders the events through the engine (uncancellable) in its own 32-bit samples, appending one
// cost per block when `costs` is given.
fretverra_core::stream::RenderedFloats render_offline_timed(
    fretverra_core::stream::Engine& engine, std::span<const fretverra_core::midi::Event> events,
    double rate, double tail_seconds, std::vector<fretverra_core::stream::BlockCost>* costs);

}  // namespace fretverra
