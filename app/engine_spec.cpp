#include "app/engine_spec.h"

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

bool plays_piano(const Params& params) { return params.get("engine") >= 0.5; }

}  // namespace fretverra
