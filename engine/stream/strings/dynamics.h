// Velocity dynamics calibration: how loud each velocity sounds relative to velocity 127 for a
// sound, measured once by rendering a phrase on three keys, kept in memory and in a level file
// in the per-user cache folder, and the velocity gains that stretch it to the asked-for range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/velocity_levels.h"
#include "engine/midi_events.h"
#include "engine/params.h"
#include "engine/stream/engine.h"

namespace fretverra_core::stream::dynamics {

using velocity_levels::file_bytes;
using velocity_levels::from_keys;
using velocity_levels::key_levels;
using velocity_levels::KeyLevels;
using velocity_levels::Levels;
using velocity_levels::SharedLevels;
using velocity_levels::velocity_gains;
using velocity_levels::VELOCITIES;

// The folder of the level files inside the per-user cache.
inline constexpr std::string_view FOLDER = "fretverra-dynamics";

// Builds the engine a measuring thread renders.
using Builder = std::unique_ptr<Engine> (*)(const params::Params& key_set, double rate,
                                            uint64_t seed);
// The string engine for the key parameter set (its dynamics is 0: it measures nothing itself).
std::unique_ptr<Engine> string_engine(const params::Params& key_set, double rate, uint64_t seed);

// The sound with every parameter that plays no part in the levels put back to its default:
// the dynamic range, reverb, equaliser, output gain and the amplifier's rows (amplifier off),
// finger noise and pluck variation 0, pickup level 0.
params::Params key_params(const params::Params& p);

// The key parameter set's debug text, "|", the rate in its shortest form, "|", the seed.
std::string key_text(const params::Params& key_set, double rate, uint64_t seed);

// The level file of a key text: <cache folder>/<cache key>.levels; none when the program's
// file cannot be read or the cache folder cannot be made.
std::optional<std::filesystem::path> kept_file(std::string_view key_text);

// The reading back of a level file. A file whose key line differs, whose length is wrong, or
// whose levels are not a valid table (non-finite, above 0 dB, falling as the velocity rises, or
// velocity 127 not at 0 dB) gives none.
std::optional<Levels> from_file_bytes(std::string_view bytes, std::string_view key_text);
std::optional<Levels> read_level_file(const std::filesystem::path& path, std::string_view key_text);
// Writes through a unique temporary name beside the file and a rename; errors are ignored.
void write_level_file(const std::filesystem::path& path, std::string_view key_text,
                      const Levels& levels);

// The three measured keys: the lowest open string's note, an octave and two octaves above,
// each clamped to 21..108.
std::array<uint8_t, 3> measured_keys(const params::Params& key_set);

// The measuring phrase of one key: nine notes at VELOCITIES, 0.8 s apart, each held 0.45 s.
std::vector<midi::Event> phrase(uint8_t key);

// Renders and measures the key parameter set on three threads, one per key.
Levels measure(const params::Params& key_set, double rate, uint64_t seed,
               Builder build = string_engine);

namespace levels {

// The process-wide memory of measured levels by key text (at most 64 entries).
using velocity_levels::Kept;
inline Kept KEPT;

// The levels of a sound: from KEPT, else from its level file, else measured (and the file
// written); the result is kept in KEPT.
SharedLevels get(const params::Params& p, double rate, uint64_t seed,
                 Builder build = string_engine);

}  // namespace levels

}  // namespace fretverra_core::stream::dynamics
