// The engine's events: queued for the next block, applied to the key and pedal state at their
// frames, and announced ahead to the look-ahead workers; and whether the engine is silent.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "piano/stream/synth/engine.h"
#include "piano/stream/synth/events.h"
#include "piano/stream/synth/lookahead.h"

namespace ivorykit::stream::synth {

void SynthEngine::event(std::size_t offset, midi::EventKind e) {
  queue.emplace_back(std::min<std::size_t>(offset, BLOCK - 1), e);
}

void SynthEngine::apply(std::size_t frame, midi::EventKind e) {
  if (keys_and_pedals().follow(e)) strike(frame, e.key(), e.velocity());
}

bool SynthEngine::idle() const {
  if (!voices.empty()) return false;
  if (bank && !bank->empty()) return false;
  if (mics && mics->ringing()) return false;
  if (body[0].busy() || body[1].busy()) return false;
  if (room && room->busy()) return false;
  return true;
}

void SynthEngine::set_harmonic(std::uint8_t key, std::uint8_t open_note, std::size_t string,
                               std::size_t number) {
  std::erase_if(harmonics, [&](const Harmonic& h) { return h.key == key; });
  harmonics.push_back({string, key, open_note, number});
}

// Numbers an announcement after the strikes so far and those already announced.
void SynthEngine::prefetch(std::uint8_t key, std::uint8_t velocity) {
  if (model->pluck) return;
  if (!ahead) ahead.emplace(Ahead::start(model, note_context, seed));
  std::uint64_t sequence = strikes;
  if (!ahead->announced.empty())
    sequence = std::max(sequence, ahead->announced.back().sequence + 1);
  if (ahead->announced.size() >= Ahead::MOST_ANNOUNCED) return;
  const Announcement a{key, velocity, una_corda, sequence};
  if (!ahead->request(a)) return;
  ahead->announced.push_back(a);
}

}  // namespace ivorykit::stream::synth
