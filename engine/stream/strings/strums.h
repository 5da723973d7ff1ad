// Voicing a strum across the strings and timing its strikes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace fretverra_core::stream::strings {

// One key of a strum placed on a string.
struct Voiced {
  uint8_t key = 0;
  uint8_t velocity = 0;
  std::size_t string = 0;
};

struct Voicing {
  std::vector<Voiced> keys;  // ascending keys, ascending strings; unplaceable keys left out
  int position = 0;          // the winning hand position
};

// Places the keys (sorted ascending, no repeats) on the strings tuned to `open`, for the best
// hand position 0..21 given the preferred position and where the hand is; strings marked (non-zero)
// in `held` are not used.
Voicing voice_strum(std::span<const std::pair<uint8_t, uint8_t>> keys,
                    std::span<const int32_t> open, std::span<const uint8_t> held, double preferred,
                    double hand_at);
// The same into `best`, with `placed` as working room: neither allocates once both hold as many
// keys as there are strings.
void voice_strum_into(std::span<const std::pair<uint8_t, uint8_t>> keys,
                      std::span<const int32_t> open, std::span<const uint8_t> held,
                      double preferred, double hand_at, Voicing& best, std::vector<Voiced>& placed);

// When each string of a stroke sounds and how loud: frames after the stroke's start and dB.
struct StrikeTiming {
  uint64_t delay = 0;
  double level_db = 0.0;
};
// `strings` is the instrument's string count; bit 0 of `direction` strikes from the highest
// string down. `spread` in seconds, `fall` in dB.
std::vector<StrikeTiming> strike_timing(std::span<const Voiced> keys, std::size_t strings,
                                        uint8_t direction, double spread, double fall, double rate);
// The same into `out` (cleared first; no allocation within its capacity).
void strike_timing_into(std::span<const Voiced> keys, std::size_t strings, uint8_t direction,
                        double spread, double fall, double rate, std::vector<StrikeTiming>& out);

// Strum modes as articulations: (art, amount).
std::pair<uint8_t, uint8_t> strum_articulation(uint8_t mode);

}  // namespace fretverra_core::stream::strings
