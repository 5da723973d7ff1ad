// The plucked player in front of the piano's strings: performance events become piano key and
// pedal events, and the articulations of a plucked instrument (muted and dead notes, legato
// moves, slides, bends, vibratos, harmonics) become shorter or softer strikes and pitch curves
// on the piano's voices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/midi_events.h"
#include "piano/stream/synth/events.h"

namespace fretverra_core::stream::piano {

// What the player does to a piano engine: queue its events, name a harmonic for a key's next
// strike, and read and bend its sounding voices.
class PianoKeys {
 public:
  virtual ~PianoKeys() = default;
  // Appends to the piano's queue for its next render; `offset` is already at most 1023.
  virtual void push(std::size_t offset, ivorykit::midi::EventKind e) = 0;
  virtual void set_harmonic(uint8_t key, uint8_t open_note, std::size_t string,
                            std::size_t number) = 0;
  virtual std::size_t voice_count() const = 0;
  // The voice's key index: key − 21.
  virtual std::size_t voice_key(std::size_t voice) const = 0;
  // The voice's pitch offset in cents (0 = its own pitch).
  virtual void set_voice_cents(std::size_t voice, double cents) = 0;
};

// One started note still held.
struct Moving {
  double amount = 0.0;       // the articulation's amount / 127; 0 without one
  uint64_t age = 0;          // frames since the start
  double bend_target = 0.0;  // cents
  double bend = 0.0;         // cents
  double slide_from = 0.0;   // semitones
  double slide_time = 0.0;   // seconds
  uint8_t key = 0;
  uint8_t art = 0;  // 0 for notes that need no pitch curve
  friend bool operator==(const Moving&, const Moving&) = default;
};

// An articulation waiting for its key's next note-on.
struct PendingArt {
  uint8_t art = 0;
  uint8_t key = 0;
  uint8_t amount = 0;
  friend bool operator==(const PendingArt&, const PendingArt&) = default;
};

// A note-off scheduled by a palm mute or a dead note.
struct PendingOff {
  uint8_t key = 0;
  uint64_t frames_left = 0;
  friend bool operator==(const PendingOff&, const PendingOff&) = default;
};

// A velocity scaled by 10^(p/40) (an articulation's softer touch), rounded with halves away
// from zero and kept in 1..127.
uint8_t scaled_velocity(uint8_t velocity, double p);

class Performance {
 public:
  Performance() = default;
  // `open_strings`: the open strings' notes, string index = position; `vibrato_grow` in seconds.
  Performance(std::vector<uint8_t> open_strings, double rate, double vibrato_grow);

  // Takes one performance event at `offset` (clamped to 1023) into the piano's queue.
  void event(std::size_t offset, midi::EventKind kind, PianoKeys& piano);
  // Before the piano renders n frames: the pitch curves of the started notes, then the
  // scheduled note-offs that fall in these frames.
  void step(std::size_t n, PianoKeys& piano);
  // True when no note-off waits for its time.
  bool quiet() const { return pending_offs.empty(); }

  std::vector<uint8_t> open_strings;
  std::vector<PendingArt> pending_arts;  // at most one per key
  std::vector<Moving> moving;            // in start order
  std::vector<PendingOff> pending_offs;
  double rate = 48000.0;
  double vibrato_grow = 0.0;

 private:
  void note_start(std::size_t offset, uint8_t key, uint8_t velocity, PianoKeys& piano);
};

}  // namespace fretverra_core::stream::piano
