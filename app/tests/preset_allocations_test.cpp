// Every built-in sound of both products plays without allocating on the sound thread once its
// engine is built: note-ons and note-offs, strums, legato notes, bends, trills, harmonics, palm
// thumps, dead notes and the sustain pedal (layered sounds through the layer mixer, their
// layers rendered on the calling thread so that the count sees them).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/engine_spec.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/sound_engine.h"
#include "engine/midi_events.h"
#include "engine/stream/layers/layer_mix.h"
#include "testing/alloc_hook.h"

namespace fretverra {
namespace {

using fretverra_core::midi::Art;
using fretverra_core::midi::EventKind;
using fretverra_core::stream::BLOCK;
using fretverra_core::stream::Engine;

// One group of events for block b of the phrase.
void events_for(Engine& e, std::size_t b) {
  const uint8_t root = static_cast<uint8_t>(40 + (b / 10) % 7);
  switch (b % 10) {
    case 0:
      for (uint8_t k : {root, uint8_t(root + 7), uint8_t(root + 12)})
        e.event(2, EventKind::NoteOn(k, 100));
      break;
    case 1:
      e.event(0, EventKind::Strum(static_cast<uint8_t>(b % 3), 4, b % 20 == 1));
      for (uint8_t k :
           {uint8_t(root + 3), uint8_t(root + 10), uint8_t(root + 15), uint8_t(root + 19)})
        e.event(1, EventKind::NoteOn(k, 90));
      break;
    case 2:
      e.event(0, EventKind::NoteArt(uint8_t(root + 14), 64, Art::SLIDE, 0));
      e.event(0, EventKind::NoteOn(uint8_t(root + 12), 100));
      e.event(40, EventKind::NoteOn(uint8_t(root + 14), 100));
      e.event(41, EventKind::NoteArt(uint8_t(root + 16), 100, Art::HAMMER_ON, 0));
      e.event(60, EventKind::NoteOn(uint8_t(root + 16), 100));
      break;
    case 3:
      e.event(0, EventKind::Sustain(127));
      e.event(1, EventKind::NoteArt(uint8_t(root + 19), 100, Art::BEND, 200));
      e.event(2, EventKind::NoteOn(uint8_t(root + 19), 110));
      e.event(90, EventKind::NoteBend(uint8_t(root + 19), 150));
      e.event(100, EventKind::NoteArt(uint8_t(root + 21), 64, Art::TRILL, 120));
      e.event(101, EventKind::NoteOn(uint8_t(root + 21), 100));
      break;
    case 4:
      e.event(0, EventKind::NoteArt(52, 100, Art::HARMONIC, 0));
      e.event(1, EventKind::NoteOn(52, 100));
      e.event(2, EventKind::NoteArt(root, 100, Art::PALM_MUTE, 0));
      e.event(3, EventKind::NoteOn(root, 120));
      e.event(4, EventKind::NoteArt(uint8_t(root + 5), 100, Art::DEAD, 0));
      e.event(5, EventKind::NoteOn(uint8_t(root + 5), 100));
      e.event(6, EventKind::NoteOn(uint8_t(root + 36), 100));  // far up the neck: a squeak
      break;
    case 5:
      e.event(0, EventKind::Sustain(0));
      e.event(0, EventKind::StrumOff());
      for (uint8_t k = 30; k < 90; k += 3) e.event(k, EventKind::NoteOff(k));
      break;
    default: break;
  }
}

TEST(BuiltInSounds, PlayWithoutAllocatingAfterTheBuild) {
  for (const char* product : {"LowVerra", "FretVerra"}) {
    const std::vector<BuiltIn> sounds = detail::built_ins_of(product);
    ASSERT_FALSE(sounds.empty()) << product;
    for (const BuiltIn& b : sounds) {
      SCOPED_TRACE(std::string(product) + " " + b.name);
      auto sound = preset_layers(b.text, b.name, "default");
      ASSERT_TRUE(sound.ok());
      EngineSpec spec;
      spec.seed = 1;
      auto engine = sound_engine(std::move(*sound), spec, 48000.0);
      ASSERT_TRUE(engine.ok());
      Engine& e = **engine;
      if (auto* mix = e.layers()) mix->render_on_calling_thread(true);
      std::vector<float> l(BLOCK), r(BLOCK);
      bool finite = true;
      verra::testing::RealtimeScope rt;
      for (std::size_t k = 0; k < 30; ++k) {
        events_for(e, k);
        e.process(l, r);
        for (std::size_t j = 0; j < BLOCK; ++j)
          finite = finite && std::isfinite(l[j]) && std::isfinite(r[j]);
      }
      EXPECT_EQ(rt.allocations(), 0u);
      EXPECT_TRUE(finite);
    }
  }
}

}  // namespace
}  // namespace fretverra
