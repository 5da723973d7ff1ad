// The JSON files a render leaves beside its audio: the render report (pretty-printed) and the
// load report (compact), in their exact key order and number form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/render.h"

namespace fretverra {

// A 64-bit float as the reports write it: the fewest significant digits that read back to the
// same value; positional from 1e-5 up to below 1e16, whole values with ".0" (48.0, 0.0);
// otherwise one digit, the further digits after a point, and the exponent with its sign
// (1e+16, 2.5e-7). Values that are not finite are written as null.
std::string report_number(double v);

// What the render report records, member by member in the file's order.
struct Report {
  std::string input;  // the paths' bytes as typed; bytes that are not UTF-8 become U+FFFD
  std::string output;
  std::string preset;
  std::string quality;  // "draft", "regular" or "final"
  std::uint32_t sample_rate = 0;
  fretverra_core::params::Params params;
  std::uint64_t notes = 0;
  std::uint64_t oscillators = 0;
  double duration_seconds = 0.0;
  double peak_dbfs = 0.0;  // minus infinity (silence) is written as null
  double render_seconds = 0.0;
  double realtime_factor = 0.0;
  std::optional<double> normalized_gain_db;
  std::vector<std::string> warnings;
};

// The render report's text: two-space indentation, each member and element on its own line.
std::string report_json(const Report& report);

// The load report's text: {"block_seconds":1024/rate,"blocks":[{"load":..,"note_ons":..,
// "voices":..},...]} with no spaces or line breaks.
std::string load_report_json(double rate, std::span<const fretverra_core::stream::BlockCost> costs);

}  // namespace fretverra
