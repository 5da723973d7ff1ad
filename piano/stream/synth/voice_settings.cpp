/*
 * Builds a VoiceHost over a VoiceSettings by copying its plain values and raw pointers to its
 * shared objects. The two callbacks capture the settings by reference, so the settings must
 * outlive every call made through the host.
 */
#include "piano/stream/synth/voice_settings.h"

#include <utility>

namespace ivorykit::stream::synth {

VoiceHost host_of(const VoiceSettings& s, pool::SpareLists<Osc>* oscs) {
  VoiceHost h;
  h.model = s.model.get();
  h.quality = s.quality;
  h.rate = s.rate;
  h.stereo = s.spread.spread > 0.0;
  h.rattle = s.rattle;
  h.regulation = s.regulation;
  h.body = s.body.get();
  h.law = s.law.get();
  h.velocity_gains = s.velocity_gains_on ? &s.velocity_gains : nullptr;
  h.place = [&s](std::size_t key, const model::NoteSpec& note) {
    Placement p;
    Weights w = mic_weights_ordered(s.spread, key, note.partials, s.key_phases);
    p.triples = std::move(w.triples);
    p.order = std::move(w.order);
    // feed_shares reuses the frequency order from the mic weights and is handed p.looks, so both
    // can serve the early level later.
    p.shares = feed_shares(s.body.get(), note.partials, p.triples, s.feed_mode, s.feed_gain,
                           p.order, &p.looks);
    return p;
  };
  h.early_level = [&s](const model::NoteSpec& note, const Placement& where) {
    return s.body ? early_level(*s.body, note.partials, where.triples, where.shares, where.made,
                                where.order, where.looks)
                  : 0.0;
  };
  h.oscs = oscs;
  return h;
}

}  // namespace ivorykit::stream::synth
