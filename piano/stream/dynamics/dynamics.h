// The piano's dynamics calibration: its own level curve over velocity, found in a process-wide
// memory, a level file in the per-user cache, or by measuring three keys on three threads, and
// the velocity gains that give the piano the asked-for dynamic range.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dsp/velocity_levels.h"
#include "piano/params/params.h"
#include "piano/params/quality.h"

namespace ivorykit::stream::dynamics {

using fretverra_core::velocity_levels::KeyLevels;
using fretverra_core::velocity_levels::Levels;
using fretverra_core::velocity_levels::SharedLevels;

// The folder of the level files inside the per-user cache.
inline constexpr std::string_view FOLDER = "keyverra-dynamics";

// The parameter set with the 20 rows that play no part in the levels back at their defaults.
params::Params measurement_params(const params::Params& p);

// The measurement set's text, the rate, the quality's name and the seed, joined by "|".
std::string dynamics_key(const params::Params& measured, double rate, render::QualityLevel q,
                         std::uint64_t seed);

// The level file of a key; none when the program's own file cannot be read.
std::optional<std::filesystem::path> kept_file(std::string_view key);

// The levels a level file holds for a key: none unless the key line matches, the values are
// exactly 1024 bytes and they are finite, at most 0 dB, non-decreasing and 0 at velocity 127.
std::optional<Levels> levels_of_file(std::string_view bytes, std::string_view key);

// The nine levels of one key measured on an engine of its own.
KeyLevels measure_key(const params::Params& measured, double rate, render::QualityLevel q,
                      std::uint64_t seed, std::uint8_t key);

// Measures keys 36, 60 and 84 on three threads. A failing measurement stops the program with
// "dynamics: a key's measurement".
Levels measure(const params::Params& measured, double rate, render::QualityLevel q,
               std::uint64_t seed);

namespace levels {
// The process-wide memory of measured levels (at most 64 entries).
inline fretverra_core::velocity_levels::Kept KEPT;
}  // namespace levels

// The levels of a parameter set: from KEPT, else from its level file, else measured (and the
// file written); kept in KEPT.
SharedLevels levels_for(const params::Params& p, double rate, render::QualityLevel q,
                        std::uint64_t seed);

}  // namespace ivorykit::stream::dynamics
