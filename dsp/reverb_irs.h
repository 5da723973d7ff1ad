// Generated reverb impulse responses: the room model for characters 1..28 (four responses, true
// stereo) and the first generator for character 0 and above 28 (two responses, one per channel).
// Results are kept in a small process-wide cache; generating runs outside its lock.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/random.h"
#include "dsp/reverb_spec.h"

namespace fretverra_core::reverb {

// A set of responses a room convolves with; shared and immutable once built.
struct Irs {
  enum class Shape { TrueStereo, Parallel };
  Shape shape = Shape::Parallel;
  // TrueStereo: left source to left ear, left to right, right to left, right to right (equal
  // lengths). Parallel: left, right.
  std::vector<std::vector<float>> responses;
};

// How many sets a cache keeps; adding one more drops the oldest.
inline constexpr std::size_t IRS_CACHE_SETS = 6;

// A process-wide list of generated sets keyed by (decay, size, pre-delay, brightness, character,
// rate, seed), floats by their bits; each engine family keeps its own.
class IrsCache {
 public:
  // The responses for the settings, rate and seed: the kept set when one matches, else a new
  // one generated outside the lock. `amount` plays no part in them.
  std::shared_ptr<const Irs> get(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);
  // How many sets the cache holds now.
  std::size_t size();

 private:
  std::mutex mutex_;
  std::deque<std::pair<std::array<std::uint64_t, 7>, std::shared_ptr<const Irs>>> entries_;
};

// The string engine's responses, from its own cache.
std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);
// How many sets the string engine's cache holds now.
std::size_t irs_cached();

// Noise in a band of triangular weight on a log2 frequency axis reaching one octave either side
// of 63 * 2^band Hz (band 0..8). Draws from `rng`.
std::vector<double> band_noise(verra::SplitMix64& rng, std::size_t len, double rate,
                               std::size_t band);

// One channel of the first generator: early taps and a filtered, decaying noise tail, with unit
// energy.
std::vector<float> first_generator(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed,
                                   std::uint64_t salt);

// The room model for character 1..28.
Irs room_model(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);

// Channel salts of the first generator.
inline constexpr std::uint64_t FIRST_SALT_LEFT = 0x200411;
inline constexpr std::uint64_t FIRST_SALT_RIGHT = 0x200422;

// Reverberation time of each of the nine octave bands of a room, in seconds.
struct BandTimes {
  double rt[9];
  double mid;  // mean of the 500 Hz and 1 kHz bands
};
BandTimes band_times(const dsp::ReverbSpec& spec, std::size_t character);

}  // namespace fretverra_core::reverb
