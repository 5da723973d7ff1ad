// Integrated loudness by ITU-R BS.1770 (K-weighting, 400 ms gating blocks, absolute gate at
// -70 LUFS, relative gate 10 LU under the absolute-gated loudness) and true peak by 4× oversampling.
// Whole files in memory; the common length of the two channels is measured.
#pragma once

#include <array>
#include <span>

#include "dsp/eq.h"

namespace fretverra_core::loudness {

// The two K-weighting stages (the high shelf, then the high-pass) derived for `rate`.
std::array<eq::Section, 2> k_weighting(double rate);

// Integrated loudness in LUFS; minus infinity for audio shorter than 400 ms or with nothing
// above the gates.
double integrated(std::span<const float> left, std::span<const float> right, double rate);

// True peak in dB relative to full scale 1.0; minus infinity for all-zero audio.
double true_peak_db(std::span<const float> left, std::span<const float> right);

}  // namespace fretverra_core::loudness
