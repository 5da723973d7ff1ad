/*
 * Measures a sound's level by rendering the reference phrase offline through the sound's engine at
 * LEVEL_RATE, twice. The first render plays the phrase as written and gives the integrated
 * loudness. The second raises every sounding note-on to velocity 127 and gives the peak in dBFS.
 * Both go through the private render helper, which builds the engine with seed 1 and keeps the
 * layer mix on the calling thread.
 */
#include "app/preset_level.h"

#include <cctype>
#include <vector>

#include "app/engine_spec.h"
#include "app/render/render_steps.h"
#include "app/sound_engine.h"
#include "dsp/loudness.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra {

namespace midi = fretverra_core::midi;

namespace {

// Seconds rendered after the last event, for the decays and the room's tail.
constexpr double TAIL_SECONDS = 2.0;

verra::Result<fretverra_core::stream::RenderedFloats> render(const PresetLayers& sound,
                                                             std::span<const midi::Event> events) {
  EngineSpec spec;
  // The seed is fixed at 1 for every call, so both renders of one sound build their engine from
  // the same seed.
  spec.seed = 1;
  auto engine = sound_engine(sound, spec, LEVEL_RATE);
  // A sound the engine cannot be built from returns the builder's error unchanged, before anything
  // is rendered.
  if (!engine) return verra::err(engine.error());
  // The same samples as with a thread per layer, without starting threads for every block.
  if (auto* mix = (*engine)->layers()) mix->render_on_calling_thread(true);
  return render_offline_timed(**engine, events, LEVEL_RATE, TAIL_SECONDS, nullptr);
}

}  // namespace

std::string reference_phrase_file(std::string_view product_name) {
  std::string name = "reference-";
  // The cast to unsigned char keeps std::tolower defined for bytes above 127; "FretVerra" gives
  // "reference-fretverra.mid".
  for (char c : product_name)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name + ".mid";
}

std::vector<midi::Event> at_full_velocity(std::span<const midi::Event> phrase) {
  std::vector<midi::Event> out(phrase.begin(), phrase.end());
  for (midi::Event& e : out) {
    // Note-ons of velocity 0 stay as they are, because MIDI treats them as note-offs; every other
    // event is copied unchanged.
    if (e.kind.tag() == midi::Tag::NoteOn && e.kind.velocity() > 0) {
      e.kind = midi::EventKind::NoteOn(e.kind.key(), 127);
    }
  }
  return out;
}

verra::Result<SoundLevel> sound_level(const PresetLayers& sound,
                                      std::span<const midi::Event> phrase) {
  SoundLevel level;
  auto played = render(sound, phrase);
  if (!played) return verra::err(played.error());
  level.loudness = fretverra_core::loudness::integrated(played->left, played->right, LEVEL_RATE);
  // The second render starts only after the first one has succeeded, so a failing sound is
  // rendered once.
  const std::vector<midi::Event> hard = at_full_velocity(phrase);
  auto struck = render(sound, hard);
  if (!struck) return verra::err(struck.error());
  level.peak_db = peak_dbfs(struck->left, struck->right);
  return level;
}

}  // namespace fretverra
