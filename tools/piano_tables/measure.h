// Measuring a grand piano's recorded roots from a SoundFont's raw samples (never a rendering):
// per root key and velocity layer (61 and 124) the fitted string law and each partial's
// frequency, level and two-stage decay.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/piano_tables/sf2.h"

namespace piano_tables {

// The licences of the SoundFont's samples, as the measured documents name them.
inline constexpr std::string_view GRAND_LICENCE =
    "grand piano samples: public domain (Debian musescore-general-soundfont-lossless)";
inline constexpr std::string_view GUITAR_LICENCE =
    "guitar samples: MIT licence (Debian musescore-general-soundfont-lossless)";

// The file's first preset at bank 0 and `program`, or nullptr.
const sf2::Preset* find_preset(const sf2::File& file, int program);

// x to `places` decimals, never -0.
double fixed(double x, int places);

// x to `places` decimals rounded from its exact binary value (a tie to even), never -0: 8.635,
// stored just below, gives 8.63 where fixed's x·10^places rounds up first. The rounding the
// texts of rules and quoted cells were written with.
double decimal(double x, int places);

// Runs job(i) for i in 0..count on a few threads (each i once, in no set order).
void parallel_each(std::size_t count, const std::function<void(std::size_t)>& job);

// A sample's frames and, for the left channel of a stereo pair, its right channel's (else
// empty).
std::pair<std::vector<float>, std::vector<float>> channels(const sf2::File& file,
                                                           const sf2::SampleHeader& s);

// Told each root as it is measured: key, layer, partials found.
using Progress = std::function<void(int key, int layer, std::size_t partials)>;

// One recorded root (left and, for a stereo pair, right channel; `correction` in cents from the
// sample header): {"f1", "B", "cents_median", "partials"} as in measure_preset's roots.
nlohmann::json measure_root(const std::vector<float>& l, const std::vector<float>& r, double rate,
                            int key, int correction);

// One recorded root's sample at one velocity layer.
struct RootJob {
  const sf2::SampleHeader* sample;
  int layer;
};

// For each velocity of `layers` the zones of `preset` that play it, each recorded root once a
// layer (a stereo pair by its left channel), in layer then zone order.
std::vector<RootJob> root_jobs(const sf2::File& file, const sf2::Preset& preset,
                               std::span<const int> layers);

// The measured roots of `preset` at each velocity of `layers` (the zones playing it, each
// recorded root once a layer) as {"source": {file, licence}, "roots": [...]}; each root holds
// its key, layer, sample name, string law (f1, B, cents_median) and partials (n, freq, amp_db
// against the strongest, decay or null, late_db_s or null). The same file gives the same
// document, bit for bit.
nlohmann::json measure_preset(const sf2::File& file, const sf2::Preset& preset,
                              std::span<const int> layers, std::string_view source,
                              std::string_view licence, const Progress& progress = {});

// The grand's roots at layers 61 and 124: measure_preset with the grand's licence.
nlohmann::json measure_grand(const sf2::File& file, const sf2::Preset& piano,
                             std::string_view source, const Progress& progress = {});

// Each root's string law only (f1, B, the partials' median distance from it in cents, their
// count), from measure_grand's document.
nlohmann::json string_laws(const nlohmann::json& measured);

// The stored form of the tool's documents: one-space indents, a closing newline.
std::string json_text(const nlohmann::json& doc);

// A table text as stored: the top object and its objects one entry a line (a note a line), every
// other value compact.
std::string stored_text(const nlohmann::ordered_json& doc);

// The licence line of what was measured from the grand piano's samples.
std::string measured_licence(std::string_view what);

// Layer 91's place between the recorded layers 61 and 124.
inline constexpr double LAYER_91_SHARE = (91.0 - 61.0) / (124.0 - 61.0);

}  // namespace piano_tables
