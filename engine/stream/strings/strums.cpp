/*
 * Chooses strings and a hand position for a strum by trying every position from 0 to 21 and
 * keeping the cheapest placement, then times each string's strike across the stroke and maps strum
 * modes to articulations. The _into forms write into vectors the caller keeps, and the plain forms
 * wrap them.
 */
#include "engine/stream/strings/strums.h"

#include <algorithm>
#include <cmath>

#include "base/convert.h"
#include "engine/midi_events.h"

namespace fretverra_core::stream::strings {

Voicing voice_strum(std::span<const std::pair<uint8_t, uint8_t>> keys,
                    std::span<const int32_t> open, std::span<const uint8_t> held, double preferred,
                    double hand_at) {
  Voicing best;
  std::vector<Voiced> placed;
  placed.reserve(keys.size());
  voice_strum_into(keys, open, held, preferred, hand_at, best, placed);
  return best;
}

void voice_strum_into(std::span<const std::pair<uint8_t, uint8_t>> keys,
                      std::span<const int32_t> open, std::span<const uint8_t> held,
                      double preferred, double hand_at, Voicing& best,
                      std::vector<Voiced>& placed) {
  best.keys.clear();
  best.position = 0;
  double best_total = 0.0;
  for (int v = 0; v <= 21; ++v) {
    placed.clear();
    double total = 0.0;
    std::size_t next = 0;
    for (const auto& [key, velocity] : keys) {
      bool found = false;
      std::size_t chosen = 0;
      double chosen_cost = 0.0;
      // Strings are searched strictly upward from the previous key's string, so ascending keys
      // land on ascending strings; on equal cost the lowest string is kept.
      for (std::size_t s = next; s < open.size(); ++s) {
        const int f = static_cast<int>(key) - open[s];
        if (f < 0 || f > 24) continue;
        if (s < held.size() && held[s]) continue;
        // Open strings cost nothing; a fretted note costs its distance outside the span v..v+3.
        // Fret 7 at position 5 costs 0, while at position 2 it costs 2, which adds 8 to the total.
        const double cost = f == 0 ? 0.0 : std::max(f - v - 3, 0) + std::max(v - f, 0);
        if (!found || cost < chosen_cost) {
          found = true;
          chosen = s;
          chosen_cost = cost;
        }
      }
      // A key with no usable string adds 100 and is left out without moving next forward.
      if (!found) {
        total += 100.0;
        continue;
      }
      total += 4.0 * chosen_cost;
      placed.push_back({key, velocity, chosen});
      next = chosen + 1;
    }
    total += std::fabs(v - preferred) * 0.1 + std::fabs(v - hand_at) * 0.5;
    // Position 0 always seeds the best, and later positions must be strictly cheaper, so ties go
    // to the lower position.
    if (v == 0 || total < best_total) {
      best_total = total;
      best.keys = placed;
      best.position = v;
    }
  }
}

std::vector<StrikeTiming> strike_timing(std::span<const Voiced> keys, std::size_t strings,
                                        uint8_t direction, double spread, double fall,
                                        double rate) {
  std::vector<StrikeTiming> out;
  out.reserve(keys.size());
  strike_timing_into(keys, strings, direction, spread, fall, rate, out);
  return out;
}

void strike_timing_into(std::span<const Voiced> keys, std::size_t strings, uint8_t direction,
                        double spread, double fall, double rate, std::vector<StrikeTiming>& out) {
  out.clear();
  if (keys.empty()) return;
  // A is at least 2, so A − 1 is never zero.
  const double A = strings >= 3 ? static_cast<double>(strings) : 2.0;
  auto place = [&](std::size_t s) {
    // With bit 0 set the highest string gets place 0, so the stroke starts there.
    return (direction & 1) ? (A - 1.0) - static_cast<double>(s) : static_cast<double>(s);
  };
  double c = place(keys[0].string), b = c;
  for (const Voiced& k : keys) {
    c = std::min(c, place(k.string));
    b = std::max(b, place(k.string));
  }
  for (const Voiced& k : keys) {
    const double x = place(k.string) - c;
    // The delay grows with the distance from the first struck string, taken as a share of the
    // whole instrument's span, and with 1/√velocity: velocity 64 gives a factor of 1 and 16 gives
    // 2. Six strings, spread 0.03 s, x = 5 and velocity 64 give 0.03 s, or 1440 frames at 48000.
    const double delay =
        spread * std::sqrt(64.0 / std::max<double>(k.velocity, 1.0)) * x / (A - 1.0);
    StrikeTiming t;
    t.delay = verra::sat_cast<uint64_t>(verra::round_half_away(delay * rate));
    // The level falls linearly from 0 dB at the first struck string to −fall at the last; a stroke
    // on a single string stays at 0.
    t.level_db = c < b ? -fall * x / (b - c) : 0.0;
    out.push_back(t);
  }
}

std::pair<uint8_t, uint8_t> strum_articulation(uint8_t mode) {
  if (mode == 1) return {midi::Art::PALM_MUTE, 90};
  if (mode == 2) return {midi::Art::DEAD, 0};
  return {midi::Art::PLUCK, 0};
}

}  // namespace fretverra_core::stream::strings
