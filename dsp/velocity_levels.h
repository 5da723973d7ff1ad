// Velocity levels: how loud each MIDI velocity sounds relative to velocity 127, found from nine
// measured notes per key (the loudest 400 ms K-weighted window of each), the velocity gains that
// stretch them to an asked-for range, their level-file form, and a process-wide memory of them.
// The string engine and the piano engine each measure their own way and keep their own memory.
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

namespace fretverra_core::velocity_levels {

// Level of each MIDI velocity in dB relative to velocity 127: 0 at 127, never falling as the
// velocity rises, entry 0 equal to entry 1.
using Levels = std::array<double, 128>;
using SharedLevels = std::shared_ptr<const Levels>;

// The measured velocities, in order.
inline constexpr std::array<std::uint8_t, 9> VELOCITIES{1, 12, 24, 40, 56, 72, 88, 108, 127};

// One key's measurement: the levels in dB of VELOCITIES, in order.
using KeyLevels = std::array<double, 9>;

// The length of a level file's values.
inline constexpr std::size_t LEVEL_BYTES = 128 * 8;

// The nine levels of a rendered phrase (note j starting at 0.8·j s): per note, the loudest
// 400 ms mean square of the K-weighted channels (windows 10 ms apart, at least one frame) within
// 0.6 s of its start, in dB; -300 when no window fits.
KeyLevels key_levels(std::span<const double> left, std::span<const double> right, double rate);

// The 128 levels drawn as straight lines between the levels of VELOCITIES (velocity 0 takes
// velocity 1's).
Levels from_anchors(const std::array<double, 9>& rel);

// Three keys' measurements reduced to one level per velocity: the mean level against the
// loudest note, made non-decreasing from the top, spread over the 128 velocities.
Levels from_keys(const std::array<KeyLevels, 3>& keys);

// The velocity gains for the asked-for range `dynamics` (clamped to 6..60 dB): 1.0 at velocity
// 127, velocity 1 that many dB lower whenever the measured range is at least 1 dB.
std::array<float, 128> velocity_gains(const Levels& levels, double dynamics);

// Finite, at most 0 dB, non-decreasing, and 0 at velocity 127.
bool plausible(const Levels& levels);

// A level file: the key text, a line feed, and the 128 levels as little-endian 64-bit floats.
std::string file_bytes(std::string_view key_text, const Levels& levels);
// The levels of a level file's bytes: none when the key line differs or the values are not
// exactly 1024 bytes.
std::optional<Levels> parse_file(std::string_view bytes, std::string_view key_text);
// Reads a level file the program keeps for itself; none when it cannot be read or parsed.
std::optional<Levels> read_file(const std::filesystem::path& path, std::string_view key_text);
// Writes through a unique temporary file beside the target and a rename; errors are ignored.
void write_file(const std::filesystem::path& path, std::string_view key_text,
                const Levels& levels);
// The path of the level file of a key text in a cache folder: the cache key of the text (with
// the running module's size and time), ".levels"; none when the module cannot be read.
std::optional<std::filesystem::path> file_in(std::string_view folder, std::string_view key_text);

// A process-wide memory of measured levels by key text. Never more than 64 entries: adding to a
// full one empties it first. Locked only to look up and to insert.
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

}  // namespace fretverra_core::velocity_levels
