// The pluck set-up of the default sound (a six-string guitar), for tests.
#pragma once

#include "engine/params.h"
#include "engine/stream/strings/pluck.h"

namespace fretverra_core::testing {

inline pluck::Setup default_setup() { return pluck::Setup(params::Params().values); }

}  // namespace fretverra_core::testing
