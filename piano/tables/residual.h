// The attack residual tables (per key, velocity layer and band, a level envelope of the noise
// at a strike) and the body thump tables of the plucked voicings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ivorykit::residual {

inline constexpr std::size_t BANDS = 24;

// A band's envelope: peak level L (dB against the note), its time tp (s), the slope s1 (dB/s)
// for 0.1 s after the peak and the slope s2 (dB/s) after that.
using Envelope = std::array<double, 4>;
// One velocity layer: an optional envelope per band.
using Layer = std::vector<std::optional<Envelope>>;

struct Residual {
  std::vector<double> band_edges_hz;  // 25 edges, 24 bands
  std::vector<double> velocities;
  std::vector<std::pair<std::uint8_t, std::vector<Layer>>> notes;  // sorted by key

  // Reads the piano and the guitar tables alike; none on any failure.
  static std::optional<Residual> parse(std::string_view text);

  // The 24 band envelopes at a key and velocity.
  std::array<std::optional<Envelope>, BANDS> envelopes(std::uint8_t key, double velocity) const;
  // One note entry's envelope of a band at a velocity.
  static std::optional<Envelope> env_at(const std::vector<Layer>& layers,
                                        const std::vector<double>& velocities, double velocity,
                                        std::size_t band);

  // The piano's table; the "nylon" or "steel" table (none for any other name).
  static const Residual* c5();
  static const Residual* guitar(std::string_view name);
  static std::string_view stored_piano();
  static std::string_view stored_guitar(std::string_view name);
};

struct ThumpTable {
  std::vector<double> velocities;
  std::vector<std::pair<std::uint8_t, std::vector<std::optional<double>>>> notes;  // by key

  static std::optional<ThumpTable> parse(std::string_view text);
  // The thump level in dB at a key and velocity (the residual's two-level lookup).
  std::optional<double> level(std::uint8_t key, double velocity) const;
};

// The "nylon" or "steel" thump table; none for any other name.
const ThumpTable* body_thump(std::string_view name);
std::string_view stored_thump(std::string_view name);

}  // namespace ivorykit::residual
