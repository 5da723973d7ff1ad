/*
 * Plays a piano synth engine as a plucked instrument. Each event and each render builds a
 * short-lived SynthKeys over `synth`, so the Performance reaches the piano only through that
 * interface. A render has a fixed order: the performance's pitch curves and due note-offs, then
 * the synth for the frames, then the optional amplifier, the optional equaliser and the output
 * gain, all in place on the caller's buffers.
 */
#include "engine/stream/piano/piano_strings.h"

#include <algorithm>
#include <utility>

#include "base/fpmode.h"

namespace fretverra_core::stream::piano {

namespace {

// The level the amplifier is fed at: the piano's mono sum is taken down by this much and
// brought back up after the amplifier.
constexpr double kAmpFeed = 0.74;

}  // namespace

PianoStrings::PianoStrings(std::optional<tubeverra::Amp> amplifier,
                           ivorykit::stream::synth::SynthEngine piano,
                           std::vector<uint8_t> open_strings, double sample_rate,
                           double vibrato_grow, std::optional<eq::Eq> equaliser, float gain)
    : amp(std::move(amplifier)),
      synth(std::move(piano)),
      performance(std::move(open_strings), sample_rate, vibrato_grow),
      eq(std::move(equaliser)),
      rate(sample_rate),
      out_gain(gain) {
  // Sized once to BLOCK; amp_stage only ever views its first n ≤ BLOCK entries, so rendering never
  // resizes it.
  mono.assign(BLOCK, 0.0);
}

void PianoStrings::event(std::size_t offset, midi::EventKind kind) {
  SynthKeys keys(synth);
  performance.event(offset, kind, keys);
}

void PianoStrings::process(std::span<float> left, std::span<float> right) {
  check_buffers(left, right, BLOCK);
  render(left, right, BLOCK, false);
}

void PianoStrings::process_piece(std::span<float> left, std::span<float> right) {
  // A piece longer than BLOCK renders only its first BLOCK frames.
  const std::size_t n = std::min(left.size(), BLOCK);
  check_buffers(left, right, n);
  // A piece of no frames keeps everything queued for the next one.
  if (n == 0) return;
  render(left, right, n, true);
}

void PianoStrings::render(std::span<float> left, std::span<float> right, std::size_t n,
                          bool piece) {
  const verra::FlushGuard flush;
  SynthKeys keys(synth);
  // Stepped before the synth runs, so these frames already render with the new cents and the
  // note-offs that fall inside them.
  performance.step(n, keys);
  synth.run(left, right, n, piece);
  amp_stage(left.first(n), right.first(n));
}

void PianoStrings::amp_stage(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  if (amp) {
    std::span<double> m(mono.data(), n);
    for (std::size_t i = 0; i < n; ++i)
      m[i] = (double(left[i]) + double(right[i])) * 0.5 * kAmpFeed;
    amp->process(m);
    for (std::size_t i = 0; i < n; ++i) left[i] = right[i] = float(m[i] / kAmpFeed);
  }
  if (eq) eq->process(left.first(n), right.first(n));
  // A gain of exactly 1 skips the loop.
  if (out_gain != 1.0f) {
    for (std::size_t i = 0; i < n; ++i) {
      left[i] *= out_gain;
      right[i] *= out_gain;
    }
  }
}

bool PianoStrings::idle() {
  // Events still queued, note-offs still waiting, or sounding voices each keep the engine busy,
  // whatever the amplifier does.
  if (synth.queued() || !performance.quiet() || !synth.idle()) return false;
  return !amp || amp->silent_run >= amp->rest_after;
}

}  // namespace fretverra_core::stream::piano
