/*
 * Reads the amplifier build's switches from the environment into a BuildSettings, then turns two
 * of them into counts that depend on the sample rate: the oversampling factor and the supply
 * divider.
 */
#include "amp/build_settings.h"

#include <algorithm>
#include <cmath>

#include "amp/env.h"
#include "amp/env_numbers.h"
#include "base/convert.h"

namespace tubeverra {

BuildSettings BuildSettings::from_env() {
  BuildSettings s;
  s.os = env_whole("TUBEVERRA_OS").value_or(2);
  s.powos = env_text("TUBEVERRA_POWOS") == std::optional<std::string>("1");
  s.acmains = env_present("TUBEVERRA_ACMAINS");
  s.loads = env_present("TUBEVERRA_LOADS");
  s.supdiv = std::max<std::uint64_t>(1, env_whole("TUBEVERRA_SUPDIV").value_or(1));
  s.norest = env_present("TUBEVERRA_NOREST");
  s.coarse = std::max<std::uint64_t>(1, env_whole("TUBEVERRA_COARSE").value_or(16));
  s.linescale = env_present("TUBEVERRA_LINESCALE");
  s.timing = env_present("TUBEVERRA_TIMING");
  s.rest_seconds = env_float("TUBEVERRA_REST").value_or(0.3);
  s.coarse_debug = env_present("TUBEVERRA_COARSEDBG");
  s.noex = env_present("TUBEVERRA_NOEX");
  s.still = env_float("TUBEVERRA_STILLV").value_or(0.000001);
  s.freeze = env_present("TUBEVERRA_FREEZE");
  return s;
}

std::size_t oversampling_factor(std::uint64_t os, double rate) {
  const auto of = [rate](std::uint64_t v) -> std::uint64_t {
    return rate < 88000.0 ? v : std::max<std::uint64_t>(1, v / 2);
  };
  std::uint64_t f = of(os);
  // Example: os 16 at 48000 Hz is out of range and gives of(2) = 2. At 96000 Hz it halves to 8 and
  // is kept. os 0 at 48000 Hz also falls back to of(2).
  if (f < 1 || f > 8) f = of(2);
  return static_cast<std::size_t>(f);
}

std::size_t supply_divider(std::uint64_t d, double rate) {
  // Example: d = 1 gives round(0.91875) = 1 at 44100 Hz and round(2.0) = 2 at 96000 Hz.
  const double n = verra::round_half_away(static_cast<double>(d) * rate / 48000.0);
  return std::max<std::size_t>(1, verra::sat_cast<std::size_t>(n));
}

}  // namespace tubeverra
