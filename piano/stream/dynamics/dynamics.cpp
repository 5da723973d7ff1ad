/*
 * Builds a velocity-level table for a parameter set. It checks the in-memory cache, then a cache
 * file, and otherwise measures keys on separate engines. The key ties all three tiers together:
 * the measurement set's debug text, the rate, the quality name and the seed. A file that is
 * missing, unreadable or implausible leads to a fresh measurement, which is then written back.
 */
#include "piano/stream/dynamics/dynamics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/convert.h"
#include "base/numfmt.h"
#include "piano/pool/workers.h"
#include "piano/stream/synth/engine.h"

namespace ivorykit::stream::dynamics {

namespace vl = fretverra_core::velocity_levels;

namespace {

// These rows are reset to their defaults before the key is built, so sets that differ only in them
// share one key and one measurement.
constexpr std::array<std::string_view, 20> DEFAULTED{
    "dynamics",  "reverb_amount", "reverb_decay", "reverb_size",      "reverb_predelay",
    "reverb_character", "reverb_brightness", "gain", "piano_level", "style_level",
    "space_level", "eq_63",  "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k",
    "presence"};

constexpr std::array<std::uint8_t, 3> KEYS{36, 60, 84};

}  // namespace

params::Params measurement_params(const params::Params& p) {
  params::Params m = p;
  const params::Params defaults;
  // The returned Status is dropped; the values set are each row's own default.
  for (std::string_view name : DEFAULTED) (void)m.set(name, defaults.get(name));
  return m;
}

std::string dynamics_key(const params::Params& measured, double rate, render::QualityLevel q,
                         std::uint64_t seed) {
  return measured.debug_text() + "|" + verra::fmt_msg(rate) + "|" + render::debug_name(q) + "|" +
         std::to_string(seed);
}

std::optional<std::filesystem::path> kept_file(std::string_view key) {
  return vl::file_in(FOLDER, key);
}

std::optional<Levels> levels_of_file(std::string_view bytes, std::string_view key) {
  std::optional<Levels> lv = vl::parse_file(bytes, key);
  if (!lv || !vl::plausible(*lv)) return std::nullopt;
  return lv;
}

KeyLevels measure_key(const params::Params& measured, double rate, render::QualityLevel q,
                      std::uint64_t seed, std::uint8_t key) {
  using synth::SynthEngine;
  SynthEngine e = SynthEngine::new_with(measured, rate, q, seed, std::nullopt);
  e.raw_output = true;
  e.room.reset();
  // Nine notes 0.8 s apart, each held 0.45 s.
  std::vector<std::pair<double, midi::EventKind>> events;
  for (std::size_t j = 0; j < vl::VELOCITIES.size(); ++j) {
    // Note j goes down at 0.8·j s and up 0.45 s later. With nine velocities, the last release
    // falls at 6.85 s.
    events.emplace_back(0.8 * double(j), midi::EventKind::key_down(key, vl::VELOCITIES[j]));
    events.emplace_back(0.8 * double(j) + 0.45, midi::EventKind::key_up(key));
  }
  const double last = events.back().first;
  // f is the sample of the last event and m adds a 0.6 s tail. At 48 kHz, f = 328800 and m =
  // 357600.
  const std::uint64_t m = verra::sat_cast<std::uint64_t>(std::ceil(rate * (last + 0.6)));
  const std::uint64_t f = verra::sat_cast<std::uint64_t>(std::ceil(rate * last));
  std::vector<double> left, right;
  std::vector<float> l(synth::BLOCK), r(synth::BLOCK);
  std::size_t next = 0;
  for (std::uint64_t start = 0;; start += synth::BLOCK) {
    const std::uint64_t end = start + synth::BLOCK;
    for (; next < events.size(); ++next) {
      const std::uint64_t at = verra::sat_cast<std::uint64_t>(std::round(rate * events[next].first));
      if (at >= end) break;
      // Events are placed at their sample offset within the block, capped at BLOCK − 1. An event
      // due at or before the block start plays at offset 0.
      e.event(at > start ? std::min<std::uint64_t>(at - start, synth::BLOCK - 1) : 0,
              events[next].second);
    }
    e.run(l, r, synth::BLOCK, false);
    left.insert(left.end(), l.begin(), l.end());
    right.insert(right.end(), r.begin(), r.end());
    const bool done = next == events.size() && end > f;
    // Stops once m + 1 samples are rendered. It stops earlier if every event has been sent, the
    // block has passed the last event, and the engine has gone idle.
    if (end >= m + 1) break;
    if (done && e.idle()) break;
  }
  // An early stop can leave fewer than m + 1 samples, so the trim keeps the shorter length.
  const std::size_t keep = std::min<std::uint64_t>(left.size(), m + 1);
  left.resize(keep);
  right.resize(keep);
  return vl::key_levels(left, right, rate);
}

Levels measure(const params::Params& measured, double rate, render::QualityLevel q,
               std::uint64_t seed) {
  std::array<KeyLevels, 3> keys{};
  // Each key is measured on its own engine and writes only its own slot.
  workers::run_or_stop(
      KEYS.size(), [&](std::size_t i) { keys[i] = measure_key(measured, rate, q, seed, KEYS[i]); },
      "dynamics: a key's measurement");
  return vl::from_keys(keys);
}

SharedLevels levels_for(const params::Params& p, double rate, render::QualityLevel q,
                        std::uint64_t seed) {
  const params::Params measured = measurement_params(p);
  const std::string key = dynamics_key(measured, rate, q, seed);
  if (SharedLevels kept = levels::KEPT.find(key)) return kept;
  std::optional<Levels> found;
  if (const auto file = kept_file(key)) {
    found = vl::read_file(*file, key);
    // Levels from a file that fail the plausibility check are dropped, then measured again and
    // written back.
    if (found && !vl::plausible(*found)) found.reset();
  }
  if (!found) {
    found = measure(measured, rate, q, seed);
    // When no cache file path exists, the measurement is kept only in KEPT.
    if (const auto target = kept_file(key)) vl::write_file(*target, key, *found);
  }
  auto shared = std::make_shared<const Levels>(*found);
  levels::KEPT.insert(key, shared);
  return shared;
}

}  // namespace ivorykit::stream::dynamics
