#include "app/engine_spec.h"

#include "base/numfmt.h"
#include "engine/stream/strings/string_engine.h"

namespace fretverra {

using fretverra_core::params::Params;

verra::Result<Params> EngineSpec::engine_params(const Params& params) const {
  Params p = params;
  if (dynamics > 0) {
    verra::Status st = p.set("dynamics", dynamics);
    if (!st) return verra::err(st.error());
  }
  return p;
}

bool plays_piano(const Params& params) { return params["engine"] >= 0.5; }

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> EngineSpec::build(
    const Params& params, double rate) const {
  verra::Result<Params> p = engine_params(params);
  if (!p) return verra::err(p.error());
  if (plays_piano(*p)) {
    // The piano engine played by a pluck is not in this build: refuse rather than play
    // something else.
    return verra::err("this build has no piano engine: the sound asks for it (engine = " +
                      verra::fmt_msg((*p)["engine"]) +
                      "); set engine below 0.5 for the plucked strings");
  }
  // The plucked strings build their own amplifier, equaliser and room from the set; the
  // quality is the piano's alone.
  return std::unique_ptr<fretverra_core::stream::Engine>(
      std::make_unique<fretverra_core::stream::strings::StringEngine>(*p, rate, seed));
}

}  // namespace fretverra
