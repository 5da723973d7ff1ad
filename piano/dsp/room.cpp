/*
 * Connects piano parameters to the shared reverb code. Reverb settings are read by name through
 * Params::get, and response sets come from a process-wide cache held apart from other engines.
 * These make a Room built from the spec, the responses and the rate.
 */
#include "piano/dsp/room.h"

#include <string_view>

namespace ivorykit::dsp {

std::optional<ReverbSpec> from_params(const params::Params& p) {
  return ReverbSpec::from_getter([&](std::string_view name) { return p.get(name); });
}

}  // namespace ivorykit::dsp

namespace ivorykit::reverb {

namespace {
// A function-local static, built on first use; since C++11 that construction is thread-safe.
fretverra_core::reverb::IrsCache& piano_cache() {
  static fretverra_core::reverb::IrsCache c;
  return c;
}
}  // namespace

std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
  return piano_cache().get(spec, rate, seed);
}

std::size_t irs_cached() { return piano_cache().size(); }

}  // namespace ivorykit::reverb

namespace ivorykit::stream::room {

// Without reverb settings there is no room and no response set is fetched.
std::optional<Room> make_room(const params::Params& values, double rate, std::uint64_t seed) {
  const auto spec = dsp::from_params(values);
  if (!spec) return std::nullopt;
  const auto set = reverb::irs(*spec, rate, seed);
  return std::optional<Room>(std::in_place, *set, *spec, rate);
}

}  // namespace ivorykit::stream::room
