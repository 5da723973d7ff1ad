// The piano's strings played as a plucked instrument: a playing engine that drives the piano
// engine through the plucked player, then runs the instrument's amplifier, equaliser and output
// gain over what the piano rendered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "amp/amp.h"
#include "dsp/eq.h"
#include "engine/stream/engine.h"
#include "engine/stream/piano/performance.h"
#include "piano/stream/synth/engine.h"

namespace fretverra_core::stream::piano {

// The player's hold on a piano engine.
class SynthKeys final : public PianoKeys {
 public:
  explicit SynthKeys(ivorykit::stream::synth::SynthEngine& synth) : synth_(synth) {}
  void push(std::size_t offset, ivorykit::midi::EventKind e) override { synth_.event(offset, e); }
  void set_harmonic(uint8_t key, uint8_t open_note, std::size_t string,
                    std::size_t number) override {
    synth_.set_harmonic(key, open_note, string, number);
  }
  std::size_t voice_count() const override { return synth_.voice_count(); }
  std::size_t voice_key(std::size_t voice) const override { return synth_.voice_key(voice); }
  void set_voice_cents(std::size_t voice, double cents) override {
    synth_.set_voice_cents(voice, cents);
  }

 private:
  ivorykit::stream::synth::SynthEngine& synth_;
};

class PianoStrings final : public Engine {
 public:
  // `open_strings`: the instrument's open strings, lowest first; `vibrato_grow` in seconds;
  // `out_gain` linear.
  PianoStrings(std::optional<tubeverra::Amp> amp, ivorykit::stream::synth::SynthEngine synth,
               std::vector<uint8_t> open_strings, double rate, double vibrato_grow,
               std::optional<eq::Eq> eq, float out_gain);

  void event(std::size_t offset, midi::EventKind kind) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return true; }
  void process_piece(std::span<float> left, std::span<float> right) override;
  // Nothing sounds in the piano, nothing waits in its queue or for its time, and the amplifier
  // (when there is one) rests.
  bool idle() override;
  std::size_t active_voices() override { return synth.voice_count(); }
  void prefetch(uint8_t key, uint8_t velocity) override { synth.prefetch(key, velocity); }

  std::optional<tubeverra::Amp> amp;
  ivorykit::stream::synth::SynthEngine synth;
  Performance performance;
  std::vector<double> mono;  // the amplifier stage's work buffer
  std::optional<eq::Eq> eq;
  double rate = 48000.0;
  float out_gain = 1.0f;

 private:
  // n frames: the pitch curves and due note-offs, the piano, then the amplifier stage.
  void render(std::span<float> left, std::span<float> right, std::size_t n, bool piece);
  void amp_stage(std::span<float> left, std::span<float> right);
};

}  // namespace fretverra_core::stream::piano
