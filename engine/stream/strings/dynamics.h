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

#include "engine/midi_events.h"
#include "engine/params.h"
#include "engine/stream/engine.h"

namespace fretverra_core::stream::dynamics {

// Level of each MIDI velocity in dB relative to velocity 127: 0 at 127, never falling as the
// velocity rises, entry 0 equal to entry 1.
using Levels = std::array<double, 128>;
using SharedLevels = std::shared_ptr<const Levels>;

// The measured velocities, in order.
inline constexpr std::array<uint8_t, 9> VELOCITIES{1, 12, 24, 40, 56, 72, 88, 108, 127};

// One key's measurement: the levels in dB of VELOCITIES, in order.
using KeyLevels = std::array<double, 9>;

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

// The contents of a level file, and its reading back. A file whose key line differs, whose
// length is wrong, or whose levels are not a valid table (non-finite, above 0 dB, falling as the
// velocity rises, or velocity 127 not at 0 dB) gives none.
std::string file_bytes(std::string_view key_text, const Levels& levels);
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

// The nine levels of a rendered phrase: per note, the loudest 400 ms mean square of the
// K-weighted channels within 0.6 s of its start, in dB; -300 when no window fits.
KeyLevels key_levels(std::span<const double> left, std::span<const double> right, double rate);

// The three keys' measurements reduced to one level per velocity.
Levels from_keys(const std::array<KeyLevels, 3>& keys);

// Renders and measures the key parameter set on three threads, one per key.
Levels measure(const params::Params& key_set, double rate, uint64_t seed,
               Builder build = string_engine);

// The velocity gains for the asked-for range `dynamics` (clamped to 6..60 dB): 1.0 at velocity
// 127, velocity 1 that many dB lower whenever the measured range is at least 1 dB.
std::array<float, 128> velocity_gains(const Levels& levels, double dynamics);

namespace levels {

// The process-wide memory of measured levels by key text. Never more than 64 entries: adding
// to a full one empties it first. Locked only to look up and to insert.
class Kept {
 public:
  static constexpr std::size_t MOST = 64;
  SharedLevels find(const std::string& key) const;
  void insert(const std::string& key, SharedLevels levels);
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SharedLevels, std::less<>> map_;
};

inline Kept KEPT;

// The levels of a sound: from KEPT, else from its level file, else measured (and the file
// written); the result is kept in KEPT.
SharedLevels get(const params::Params& p, double rate, uint64_t seed,
                 Builder build = string_engine);

}  // namespace levels

}  // namespace fretverra_core::stream::dynamics
