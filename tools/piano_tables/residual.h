// The attack residual of recorded roots: the recording minus its resynthesised partials, as band
// envelopes (peak level against the partials' level, peak time, the slopes after it) over the
// frames the note model renders a residual with. And the residual texts written from them.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/sf2.h"

namespace piano_tables {

// The 24 bands' edges the residual tables share, Hz.
extern const double RESIDUAL_EDGES[25];

// The residual of one recorded root whose partials `root` holds (measure_root's document: the
// partials heard, amp_db ≥ −60, are the ones taken away). Each partial is resynthesised by
// demodulating it with a Hann window of four periods of f1 (within 20..150 ms), that is the
// recording filtered by 1 − Σ W(f − fn); the rest over 0.4 s in 512-sample Hann frames a hop of
// 128 apart gives each band's level against the partials' rms over 0.05..0.5 s, scaled as the
// note model renders it. A band is null where the partials' filters take most of it (nothing
// tells residual from partial there), where it lies beyond half the rate, or where its peak is
// at or below −100 dB. Each band: [L dB, tp s, s1 dB/s over the 0.1 s after the peak, s2 dB/s
// after that].
nlohmann::json residual_bands(const std::vector<float>& l, const std::vector<float>& r, double rate,
                              const nlohmann::json& root);

// residual_bands of each recorded root of `preset` at each velocity of `layers` (each sample
// measured once, a layer it shares copying it) as {"source": {file, licence}, "roots": [{key,
// layer, sample, bands}]}. The same file gives the same bytes.
nlohmann::json measure_residual(const sf2::File& file, const sf2::Preset& preset,
                                std::span<const int> layers, std::string_view source,
                                std::string_view licence, const Progress& progress = {});

// The stored residual text "piano", "steel" or "nylon" from its measurement: the text's keys
// and layers, keys between roots interpolated band by band, the quoted cells pinned, each
// value's origin in "source".
std::string residual_text(std::string_view which, const nlohmann::json& measured);

// The velocity layers of the grand's residual text and of the ping text, as measured.
inline constexpr int PIANO_RESIDUAL_LAYERS[] = {29, 40, 50, 61, 75, 91, 107, 124};
inline constexpr int PING_LAYERS[] = {35, 61, 91, 124};

// The ping bands, Hz: (low, high).
extern const double PING_BANDS[5][2];

// The ping of one recorded root (`root` as for residual_bands): per ping band the recording
// minus its partials over 1.5 s (the 512-sample frames of the residual), its power over 0.05 to
// 0.15 s against the partials' over 0.05 to 0.5 s in dB, and the time it takes to fall 60 dB
// (least squares from 0.05 s); null unless the band is above −80 dB, lasts 0.3 s or more, and
// falls by 10 dB or more over the window, and rings a quarter longer than the rest of the note
// (the median of its partials' 60 dB times; null when none has one).
nlohmann::json ping_cells(const std::vector<float>& l, const std::vector<float>& r, double rate,
                          const nlohmann::json& root);

// ping_cells of each recorded root of `preset` at each velocity of `layers`, as
// measure_residual's document.
nlohmann::json measure_ping(const sf2::File& file, const sf2::Preset& preset,
                            std::span<const int> layers, std::string_view source,
                            std::string_view licence, const Progress& progress = {});

// The stored ping text from its measurement: keys 33 to 90 in steps of 3 but 48, layers 35, 61,
// 91 and 124, keys between roots interpolated, the quoted and derived cells pinned.
std::string ping_text(const nlohmann::json& measured);

}  // namespace piano_tables
