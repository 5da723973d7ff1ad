/*
 * Checks the tool's level and time options, giving nothing for an accepted value and otherwise the
 * sentence that refuses it. The peak and loudness checks share one range test, whose top is the
 * loudest float sample in dB.
 */
#include "app/cli/levels.h"

#include <cmath>
#include <limits>

#include "base/db.h"
#include "base/numfmt.h"
#include "dsp/loudness.h"

namespace fretverra {
namespace {

std::optional<std::string> refuse(std::string_view option, double value, std::string_view unit,
                                  double lowest, double highest) {
  // The range is closed, so a value equal to either bound passes; NaN and the infinities fail
  // isfinite before any comparison is made.
  if (std::isfinite(value) && value >= lowest && value <= highest) return std::nullopt;
  // The bounds are printed with one decimal, while the refused value keeps its readable form.
  return std::string(option) + " " + verra::fmt_readable(value) + " is not a level in " +
         std::string(unit) + " (from " + verra::fmt_fixed(lowest, 1) + " to " +
         verra::fmt_fixed(highest, 1) + ")";
}

}  // namespace

double loudest_sample_db() {
  return verra::gain_to_db(static_cast<double>(std::numeric_limits<float>::max()));
}

std::optional<std::string> refuse_peak_level(std::string_view option, double value,
                                             double quietest_db) {
  return refuse(option, value, "dBFS", quietest_db, loudest_sample_db());
}

std::optional<std::string> refuse_loudness_level(std::string_view option, double value) {
  return refuse(option, value, "LUFS", fretverra_core::loudness::QUIETEST_LUFS,
                loudest_sample_db());
}

std::optional<std::string> refuse_tail(double seconds) {
  // Only NaN and the infinities are refused here; a negative or huge finite time passes.
  if (std::isfinite(seconds)) return std::nullopt;
  return "--max-tail " + verra::fmt_readable(seconds) + " is not a time in seconds";
}

}  // namespace fretverra
