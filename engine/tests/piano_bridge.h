// Piano strings bridges for tests: the piano engine at Draft with a bass's four strings, its
// unison and polarization off so that each note is one clean string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amp/amp.h"
#include "base/db.h"
#include "engine/eq_params.h"
#include "engine/params.h"
#include "engine/stream/piano/piano_strings.h"
#include "piano/stream/synth/engine.h"

namespace fretverra_core::stream::piano::testing {

using ivorykit::stream::synth::SynthEngine;

inline const std::vector<uint8_t> kBass{28, 33, 38, 43};

inline ivorykit::pluck::PluckSetup bass_pluck() {
  ivorykit::pluck::PluckSetup s;
  s.open_notes = kBass;
  s.stiffness.assign(kBass.size(), 0.00002);
  s.pluck_point = 0.2;
  s.softness = 0.004;
  return s;
}

inline ivorykit::params::Params clean_piano() {
  ivorykit::params::Params p;
  EXPECT_TRUE(p.set("unison", 0).ok());
  EXPECT_TRUE(p.set("polarization", 0).ok());
  return p;
}

inline SynthEngine piano_at(double rate, uint64_t seed = 5) {
  return SynthEngine::new_with(clean_piano(), rate, ivorykit::render::QualityLevel::Draft, seed,
                               bass_pluck());
}

// The bridge over a clean piano with the amplifier, equaliser and gain of `p`, as the engine
// builder makes them.
inline std::unique_ptr<PianoStrings> bridge_at(double rate, const params::Params& p = {},
                                               uint64_t seed = 5) {
  std::optional<tubeverra::Amp> amp =
      tubeverra::Amp::make([&p](std::string_view name) { return p.get(name); }, rate);
  return std::make_unique<PianoStrings>(std::move(amp), piano_at(rate, seed), kBass, rate,
                                        p.get("vibrato_grow"), eq::from_params(p, rate),
                                        float(verra::db_to_gain(p.output_gain_db())));
}

struct Out {
  std::vector<float> left, right;
};

// Renders `frames` frames in pieces of `piece` frames (0: whole blocks).
inline Out render(Engine& e, std::size_t frames, std::size_t piece = 0) {
  Out o;
  std::vector<float> l(BLOCK), r(BLOCK);
  while (o.left.size() < frames) {
    const std::size_t n = piece == 0 ? BLOCK : piece;
    if (piece == 0) {
      e.process(l, r);
    } else {
      e.process_piece(std::span<float>(l).first(n), std::span<float>(r).first(n));
    }
    o.left.insert(o.left.end(), l.begin(), l.begin() + long(n));
    o.right.insert(o.right.end(), r.begin(), r.begin() + long(n));
  }
  return o;
}

}  // namespace fretverra_core::stream::piano::testing
