// The amplifier build's environment switches (TUBEVERRA_OS and its family), read afresh at
// every build, and the counts derived from them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tubeverra {

struct BuildSettings {
  std::uint64_t os = 2;       // TUBEVERRA_OS (unparsable: 2)
  bool powos = false;         // TUBEVERRA_POWOS is exactly "1"
  bool acmains = false;       // TUBEVERRA_ACMAINS
  bool loads = false;         // TUBEVERRA_LOADS
  std::uint64_t supdiv = 1;   // TUBEVERRA_SUPDIV (0 reads as 1)
  bool norest = false;        // TUBEVERRA_NOREST
  std::uint64_t coarse = 16;  // TUBEVERRA_COARSE (0 reads as 1)
  bool linescale = false;     // TUBEVERRA_LINESCALE
  bool timing = false;        // TUBEVERRA_TIMING
  double rest_seconds = 0.3;  // TUBEVERRA_REST
  bool coarse_debug = false;  // TUBEVERRA_COARSEDBG
  bool noex = false;          // TUBEVERRA_NOEX
  double still = 0.000001;    // TUBEVERRA_STILLV
  bool freeze = false;        // TUBEVERRA_FREEZE

  static BuildSettings from_env();
};

// The oversampling factor F for the setting at a rate: the value below 88000 Hz, half of it
// (at least 1) from 88000 Hz up. The sub-sample buffers hold 8 values, so a factor outside 1..8
// gives the default's factor instead.
std::size_t oversampling_factor(std::uint64_t os, double rate);

// The supply divider N = max(1, round(d x rate / 48000)), rounding half away from zero.
std::size_t supply_divider(std::uint64_t d, double rate);

}  // namespace tubeverra
