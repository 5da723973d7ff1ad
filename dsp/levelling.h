// Levelling a whole stereo recording to a target loudness: one gain for the whole recording,
// a look-ahead limiter holding the true peak under -1 dB, tried, measured and corrected up to
// eight times. Runs on the caller's thread over whole files in memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fretverra_core::loudness {

// What levelling did to a recording.
struct Levelled {
  double source_lufs = 0.0;    // integrated loudness of the input, LUFS
  double lufs = 0.0;           // integrated loudness of the result, LUFS
  double true_peak = 0.0;      // true peak of the result, dBTP
  double gain = 0.0;           // gain applied ahead of the limiter in the kept pass, dB
  double limited = 0.0;        // the limiter's deepest reduction in the kept pass, dB (positive)
  double limited_share = 0.0;  // share of 256-frame stretches with the limiter below 0.99
  bool as_loud_as_it_goes = false;  // the target needed more gain than the cap allows

  // One line for people, e.g. "-14.0 LUFS, true peak -1.0 dB (+6.3 dB from -20.3 LUFS;
  // limiter up to 2.3 dB, at work 12% of the time)".
  std::string says() const;
};

// Brings `left` and `right` (same length) to `target` LUFS in place and reports what was done;
// none, with the channels untouched, when the input has no finite integrated loudness
// (silence, or shorter than one 400 ms block).
std::optional<Levelled> level_to(std::vector<float>& left, std::vector<float>& right, double rate,
                                 double target);

// Fixed-decimal text of the level reports: `decimals` after the point, the sign always shown
// when `sign` is set (also on +0), infinities as "inf" / "-inf".
std::string level_number(double v, int decimals, bool sign);

}  // namespace fretverra_core::loudness
