/*
 * Turns a parameter set into a playing engine. `build` first has `engine_params` copy the caller's
 * set and, when a positive dynamic range is given, write it into the copy, stopping with the set's
 * error if that fails. The copy's `engine` value then picks between the piano made by
 * `build_piano` and the plucked strings.
 */
#include "app/engine_spec.h"

#include "app/piano_setup.h"
#include "base/db.h"
#include "engine/eq_params.h"
#include "engine/stream/piano/piano_strings.h"
#include "engine/stream/strings/string_engine.h"

namespace fretverra {

using fretverra_core::params::Params;

verra::Result<Params> EngineSpec::engine_params(const Params& params) const {
  Params p = params;
  // A range of zero or below leaves the set's own dynamics untouched; only a positive range is
  // written into the copy.
  if (dynamics > 0) {
    verra::Status st = p.set("dynamics", dynamics);
    if (!st) return verra::err(st.error());
  }
  return p;
}

// 0.5 is the dividing point: 0.49 plays the strings, 0.5 plays the piano.
bool plays_piano(const Params& params) { return params["engine"] >= 0.5; }

std::unique_ptr<fretverra_core::stream::Engine> EngineSpec::build_piano(const Params& p,
                                                                        double rate) const {
  ivorykit::pluck::PluckSetup pluck = pluck_setup(p);
  // The open notes are copied here because the pluck setup is moved into the synth below, and the
  // piano strings need them too.
  std::vector<uint8_t> open_strings = pluck.open_notes;
  ivorykit::stream::synth::SynthEngine synth = ivorykit::stream::synth::SynthEngine::new_with(
      piano_params(p), rate, quality, seed, std::move(pluck));
  std::optional<tubeverra::Amp> amp =
      tubeverra::Amp::make([&p](std::string_view name) { return p.get(name); }, rate);
  return std::make_unique<fretverra_core::stream::piano::PianoStrings>(
      std::move(amp), std::move(synth), std::move(open_strings), rate, p.get("vibrato_grow"),
      fretverra_core::eq::from_params(p, rate),
      static_cast<float>(verra::db_to_gain(p.output_gain_db())));
}

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> EngineSpec::build(
    const Params& params, double rate) const {
  verra::Result<Params> p = engine_params(params);
  if (!p) return verra::err(p.error());
  // The choice is made on the adjusted copy, so both engines get the spec's dynamic range.
  if (plays_piano(*p)) return build_piano(*p, rate);
  // The plucked strings build their own amplifier, equaliser and room from the set; the
  // quality is the piano's alone.
  return std::unique_ptr<fretverra_core::stream::Engine>(
      std::make_unique<fretverra_core::stream::strings::StringEngine>(*p, rate, seed));
}

}  // namespace fretverra
