// Impulse responses made of damped resonance modes: the modal renderer, its disk cache, the
// generated body modes and the soundboard's mode list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "piano/model/note.h"
#include "piano/pool/work_pool.h"

namespace ivorykit::dsp {

using model::Partial;

// The sum over the modes of amp · e^(−decay·i/rate) · sin(2π·freq·i/rate + phase) for
// i = 0..n−1, each mode ended once it has fallen by 100 dB (tested every 512 samples). The modes
// run in chunks of 32 on the pool, added in chunk order, so the result does not depend on the
// pool's size.
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t n, double rate,
                             pool::WorkPool& pool);
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t n, double rate);

// The same through the disk cache (folder "keyverra_ir_cache" of the per-user cache folder);
// KEYVERRA_NO_CACHE set to anything, even empty, leaves the cache alone.
std::vector<double> modal_ir_cached(std::span<const Partial> modes, std::size_t n, double rate);

// The cache file's name for these modes: 16 hex digits of an FNV-1a hash of n, the rate and
// each mode's frequency, amplitude, decay and phase, with the extension ".bin".
std::string ir_cache_name(std::span<const Partial> modes, std::size_t n, double rate);
// A cache file's samples when its bytes can be the modes' response over n samples: exactly 8·n
// bytes of little-endian samples, every one finite and no larger than the sum of the modes'
// amplitudes. Anything else is none (and the response is rendered again).
std::optional<std::vector<double>> ir_from_cache(std::string_view bytes,
                                                 std::span<const Partial> modes, std::size_t n);
// The cache folder; none when it cannot be made.
std::optional<std::filesystem::path> ir_cache_folder();

// `count` generated body modes: log-uniform from a size-dependent floor to 6 kHz, ringing about
// `ring` seconds at the bottom and a tenth of that at the top, the lowest weakened by `low`.
std::vector<Partial> body_modes(std::size_t count, double size, double ring, double low,
                                std::uint64_t seed);

// Scales to unit energy; an all-zero response stays zero.
void unit_energy(std::vector<double>& x);

// Samples in max(2·ring, 0.6) seconds.
std::size_t body_length(double ring, double rate);

// body_modes rendered over body_length samples, at unit energy.
std::vector<double> body_ir(double rate, std::size_t count, double size, double ring, double low,
                            std::uint64_t seed);

// One designed soundboard resonance.
struct BoardMode {
  double freq;  // Hz
  double t60;   // s
  double amp;
  bool operator==(const BoardMode&) const = default;
};

// The soundboard's modes from the seed and the piano's size: from 50 Hz (size 1) or 90 Hz
// (size 0) up to 6 kHz.
std::vector<BoardMode> soundboard_modes(std::uint64_t seed, double size);

}  // namespace ivorykit::dsp
