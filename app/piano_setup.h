// What the engine builder gives the piano engine when a sound plays the piano's strings with a
// pluck: the piano's own parameter set (the preset's piano block, then the instrument's pe_*
// values and dynamic range) and the pluck set-up (strings, voicing, pluck and pickup).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "engine/params.h"
#include "piano/model/pluck.h"
#include "piano/params/params.h"

namespace fretverra {

// Reads a preset's piano block into a piano set: its "params" entries that are numbers, in key
// order, and its "curves" entries of exactly eight numbers. Entries the piano set refuses (no
// such name, out of range, a knob without a curve) and entries of other kinds are left out
// without a word.
void read_piano_block(const nlohmann::json& block, ivorykit::params::Params& piano);

// The piano set for an instrument set: the defaults, the piano block when the set has one as an
// object, every pe_* value but pe_voicing under its name without "pe_", and the set's
// `dynamics` when it is above 0.
ivorykit::params::Params piano_params(const fretverra_core::params::Params& p);

// The pluck set-up for an instrument set.
ivorykit::pluck::PluckSetup pluck_setup(const fretverra_core::params::Params& p);

}  // namespace fretverra
