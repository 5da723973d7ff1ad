// The engine builder: the one place where a parameter set becomes a playing engine, with what
// the set does not carry (the seed, a dynamic range chosen outside the preset, the quality).
#pragma once

#include <cstdint>
#include <memory>

#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/engine.h"
#include "piano/params/quality.h"

namespace fretverra {

struct EngineSpec {
  std::uint64_t seed = 0;  // the seed of all random variation
  // A dynamic range in dB; above 0 it replaces the set's `dynamics`, 0 keeps the set's own.
  double dynamics = 0.0;
  // The piano engine's render quality, passed through unchanged.
  ivorykit::render::QualityLevel quality = ivorykit::render::QualityLevel::Final;

  // The set an engine is built from: the caller's, or a copy with this spec's dynamic range
  // (the only failure: a range outside the row's 0..60, with the parameter set's range text).
  verra::Result<fretverra_core::params::Params> engine_params(
      const fretverra_core::params::Params& params) const;

  // A playing engine for `params` (only read) at `rate` Hz, for the caller to own and move to
  // the thread that plays it, or a sentence saying why there is none. Slow: call it off the
  // sound thread.
  verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> build(
      const fretverra_core::params::Params& params, double rate) const;

 private:
  // The piano engine played by a pluck, for a set that already has this spec's dynamic range.
  std::unique_ptr<fretverra_core::stream::Engine> build_piano(
      const fretverra_core::params::Params& p, double rate) const;
};

// Whether a set asks for the piano engine played by a pluck (`engine` at or above 0.5) rather
// than the plucked strings.
bool plays_piano(const fretverra_core::params::Params& params);

}  // namespace fretverra
