// The piano engine's room: the shared reverb blocks under the piano's names, its own cache of
// generated responses, and the room built from the reverb rows of a piano parameter set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "dsp/reverb_irs.h"
#include "dsp/reverb_spec.h"
#include "dsp/room.h"
#include "piano/params/params.h"

namespace ivorykit::dsp {
using fretverra_core::dsp::ReverbSpec;
// The reverb settings of piano values: none when reverb_amount is not above 0.
std::optional<ReverbSpec> from_params(const params::Params& p);
}  // namespace ivorykit::dsp

namespace ivorykit::reverb {
using fretverra_core::reverb::band_noise;
using fretverra_core::reverb::Irs;
// The piano engine's responses, from its own process-wide cache (kept apart from the string
// engine's).
std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed);
// How many sets the piano engine's cache holds now.
std::size_t irs_cached();
}  // namespace ivorykit::reverb

namespace ivorykit::stream::room {
using fretverra_core::stream::room::guard;
using fretverra_core::stream::room::Room;
// The engine's room from its resolved values, rate and seed; none without reverb.
std::optional<Room> make_room(const params::Params& values, double rate, std::uint64_t seed);
}  // namespace ivorykit::stream::room
