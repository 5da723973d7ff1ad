// The levels the tool's options ask for, refused when no file can hold them: a value that is not
// finite, a gain past the largest 32-bit float, a peak under the output's quietest sample, or a
// loudness under the meter's absolute gate.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fretverra {

// The loudest peak a 32-bit float sample holds, in dBFS (about +770.6).
double loudest_sample_db();

// A peak target `option` (written with its hyphens) refused as "{option} {} is not a level in
// dBFS (from {} to {})", the range from `quietest_db` to the loudest float.
std::optional<std::string> refuse_peak_level(std::string_view option, double value,
                                             double quietest_db);

// A loudness target refused as "{option} {} is not a level in LUFS (from -70 to {})".
std::optional<std::string> refuse_loudness_level(std::string_view option, double value);

// A tail time that is not finite, refused as "--max-tail {} is not a time in seconds" (a
// negative one counts as 0 and is not refused).
std::optional<std::string> refuse_tail(double seconds);

}  // namespace fretverra
