// What an engine spent on each stage of its rendering, and a few counts: 22 unsigned 64-bit
// words, all zero when nothing was measured. Words 0..10 are nanoseconds, 11..21 counts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fretverra_core::stream {

struct StageTimes {
  uint64_t voices_ns = 0;           // 0  string voices ("strings")
  uint64_t resonance_ns = 0;        // 1  sympathetic strings ("sympathetic")
  uint64_t body_ns = 0;             // 2  body convolution and amplifier ("body")
  uint64_t mics_ns = 0;             // 3  microphone lanes ("mics")
  uint64_t eq_ns = 0;               // 4  equaliser ("eq")
  uint64_t room_ns = 0;             // 5  room and output gain ("room")
  uint64_t note_starts_ns = 0;      // 6  starting notes ("note starts")
  uint64_t helpers_ns = 0;          // 7  work on auxiliary threads ("helpers")
  uint64_t note_wait_ns = 0;        // 8  waiting for notes prepared ahead ("starts: waiting")
  uint64_t note_here_ns = 0;        // 9  notes worked out on the rendering thread
  uint64_t note_ring_ns = 0;        // 10 starting ringing strings
  uint64_t voices = 0;              // 11 peak number of voices
  uint64_t partials = 0;            // 12 peak number of partials
  uint64_t resonance_partials = 0;  // 13 peak number of sympathetic partials
  uint64_t piece_count = 0;         // 14 pieces since the last take_parts (maximum when combined)
  uint64_t body_tail = 0;           // 15 a body tail still sounds
  uint64_t mics_tail = 0;           // 16 a microphone tail still sounds
  uint64_t room_tail = 0;           // 17 a room tail still sounds
  uint64_t segments = 0;            // 18 spans rendered between event times
  uint64_t note_starts = 0;         // 19 note-ons with velocity 1 or more
  uint64_t not_ready = 0;           // 20 notes started before their preparation was ready
  uint64_t spare = 0;               // 21 set by no engine; carried and summed

  static constexpr std::size_t WORDS = 22;
  static constexpr std::size_t PIECE_COUNT_WORD = 14;

  // The words in order, by index.
  static constexpr uint64_t StageTimes::*WORD[WORDS] = {
      &StageTimes::voices_ns,      &StageTimes::resonance_ns,
      &StageTimes::body_ns,        &StageTimes::mics_ns,
      &StageTimes::eq_ns,          &StageTimes::room_ns,
      &StageTimes::note_starts_ns, &StageTimes::helpers_ns,
      &StageTimes::note_wait_ns,   &StageTimes::note_here_ns,
      &StageTimes::note_ring_ns,   &StageTimes::voices,
      &StageTimes::partials,       &StageTimes::resonance_partials,
      &StageTimes::piece_count,    &StageTimes::body_tail,
      &StageTimes::mics_tail,      &StageTimes::room_tail,
      &StageTimes::segments,       &StageTimes::note_starts,
      &StageTimes::not_ready,      &StageTimes::spare,
  };

  uint64_t& word(std::size_t i) { return this->*WORD[i]; }
  uint64_t word(std::size_t i) const { return this->*WORD[i]; }

  // Combines another engine's record into this one: every word is added (wrapping as a 64-bit
  // integer), except `piece_count`, which takes the maximum.
  StageTimes& combine(const StageTimes& other) {
    for (std::size_t i = 0; i < WORDS; ++i) {
      if (i == PIECE_COUNT_WORD) {
        if (other.word(i) > word(i)) word(i) = other.word(i);
      } else {
        word(i) += other.word(i);
      }
    }
    return *this;
  }

  friend bool operator==(const StageTimes&, const StageTimes&) = default;
};

}  // namespace fretverra_core::stream
