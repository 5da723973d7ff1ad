/*
 * Works out how loud each velocity of a sound plays relative to velocity 127. The result is keyed
 * by a text made from the sound's parameters, with the rows that do not affect levels reset, plus
 * the rate and seed. levels::get looks first in the process-wide KEPT, then in a level file in the
 * cache folder, and only then measures. To measure, it renders a fixed phrase on three keys, each
 * on its own thread with its own engine from `build`, and combines the three keys' levels. Levels
 * read from a file must pass valid; measured levels are written back to the file.
 */
#include "engine/stream/strings/dynamics.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "amp/amp_params.h"
#include "base/numfmt.h"
#include "base/result.h"
#include "engine/render.h"
#include "engine/stream/strings/string_engine.h"
#include "engine/stream/strings/string_set.h"

namespace fretverra_core::stream::dynamics {

namespace {

// The rows that play no part in the levels and go back to their defaults.
constexpr std::array<std::string_view, 17> DEFAULTED{"dynamics",
                                                     "reverb_amount",
                                                     "reverb_decay",
                                                     "reverb_size",
                                                     "reverb_predelay",
                                                     "reverb_character",
                                                     "reverb_brightness",
                                                     "gain",
                                                     "space_level",
                                                     "eq_63",
                                                     "eq_125",
                                                     "eq_250",
                                                     "eq_500",
                                                     "eq_1k",
                                                     "eq_2k",
                                                     "eq_4k",
                                                     "eq_8k"};

// The quietest level a measurement can give velocity 1 against velocity 127: a pluck at the
// lowest velocity is far above this, and a file that says less would lift notes by more than
// any sound needs.
constexpr double QUIETEST_LEVEL_DB = -80.0;

// Levels as a measurement makes them: finite, rising to 0 at velocity 127, no lower than the
// quietest a pluck gives, and the straight lines between the measured velocities.
bool valid(const Levels& lv) {
  if (!velocity_levels::plausible(lv)) return false;
  // A level below −80 dB is refused even when the rest of the table is consistent.
  for (double v : lv)
    if (v < QUIETEST_LEVEL_DB) return false;
  // The table is rebuilt by from_anchors from its own nine entries at VELOCITIES. Every entry must
  // match the rebuilt table within 1e-9, so a file with any value off the lines between those
  // anchors is refused and measured again.
  std::array<double, 9> anchors{};
  for (std::size_t d = 0; d < anchors.size(); ++d) anchors[d] = lv[VELOCITIES[d]];
  const Levels drawn = velocity_levels::from_anchors(anchors);
  for (std::size_t v = 0; v < lv.size(); ++v) {
    if (std::fabs(drawn[v] - lv[v]) > 1e-9) return false;
  }
  return true;
}

}  // namespace

params::Params key_params(const params::Params& p) {
  params::Params k = p;
  // Sounds that differ only in these rows give the same key text, so they share one measurement.
  // The assert stops on a name that is not a parameter row instead of skipping it.
  for (std::string_view name : DEFAULTED) {
    const auto row = params::Params::index(name);
    VERRA_ASSERT(row.has_value());
    (void)k.set(name, params::PARAMS[*row].default_);
  }
  (void)k.set("finger_noise", 0.0);
  (void)k.set("pluck_vary", 0.0);
  for (const tubeverra::AmpParam& row : tubeverra::AMP_PARAMS) (void)k.set(row.name, row.default_);
  (void)k.set("pickup_level", 0.0);
  return k;
}

std::string key_text(const params::Params& key_set, double rate, uint64_t seed) {
  // The rate and seed are part of the key, so the same parameters at 44100 and 48000 Hz are
  // measured and filed separately.
  return key_set.debug_text() + "|" + verra::fmt_msg(rate) + "|" + std::to_string(seed);
}

std::optional<std::filesystem::path> kept_file(std::string_view key_text) {
  return velocity_levels::file_in(FOLDER, key_text);
}

std::optional<Levels> from_file_bytes(std::string_view bytes, std::string_view key_text) {
  const std::optional<Levels> lv = velocity_levels::parse_file(bytes, key_text);
  // A file that parses but fails valid counts as absent, so get measures again and overwrites it.
  if (!lv || !valid(*lv)) return std::nullopt;
  return lv;
}

std::optional<Levels> read_level_file(const std::filesystem::path& path,
                                      std::string_view key_text) {
  const std::optional<Levels> lv = velocity_levels::read_file(path, key_text);
  if (!lv || !valid(*lv)) return std::nullopt;
  return lv;
}

void write_level_file(const std::filesystem::path& path, std::string_view key_text,
                      const Levels& levels) {
  velocity_levels::write_file(path, key_text, levels);
}

std::array<uint8_t, 3> measured_keys(const params::Params& key_set) {
  const pluck::Strings strings = pluck::Strings::from_params(key_set.values);
  VERRA_ASSERT(!strings.open.empty());
  // The keys start from the first entry of strings.open and go up in octaves. A start of 40 gives
  // 40, 52, 64; a start of 90 gives 90, 102 and then KEY_HIGH.
  const int n = strings.open.front();
  std::array<uint8_t, 3> keys{};
  for (int i = 0; i < 3; ++i) {
    keys[i] = static_cast<uint8_t>(std::clamp(n + 12 * i, int(midi::KEY_LOW), int(midi::KEY_HIGH)));
  }
  return keys;
}

std::vector<midi::Event> phrase(uint8_t key) {
  std::vector<midi::Event> events;
  for (std::size_t i = 0; i < VELOCITIES.size(); ++i) {
    // Note i starts at 0.8·i s and stops 0.45 s later, so notes never overlap: the third note (i =
    // 2) sounds from 1.6 to 2.05 s.
    const double t = static_cast<double>(i) * 0.8;
    events.push_back({midi::EventKind::NoteOn(key, VELOCITIES[i]), t, 0});
    events.push_back({midi::EventKind::NoteOff(key), t + 0.45, 0});
  }
  return events;
}

std::unique_ptr<Engine> string_engine(const params::Params& key_set, double rate, uint64_t seed) {
  return std::make_unique<strings::StringEngine>(key_set, rate, seed);
}

Levels measure(const params::Params& key_set, double rate, uint64_t seed, Builder build) {
  VERRA_ASSERT(build != nullptr);
  const std::array<uint8_t, 3> keys = measured_keys(key_set);
  std::array<KeyLevels, 3> measured{};
  std::array<std::string, 3> failure;
  std::array<bool, 3> failed{};
  std::vector<std::thread> threads;
  threads.reserve(3);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    try {
      // Each thread writes only its own index of measured, failed and failure, and every thread is
      // joined before these are read.
      threads.emplace_back([&, i] {
        // Exceptions are caught inside the thread because one escaping a thread's function ends
        // the process. The message is kept and reported after the joins.
        try {
          std::unique_ptr<Engine> engine = build(key_set, rate, seed);
          (void)engine->take_room();  // the room plays no part in the levels
          const std::vector<midi::Event> events = phrase(keys[i]);
          RenderedChannels out =
              render_offline_watched(*engine, events, rate, 0.6, [](double) { return true; });
          measured[i] = key_levels(out.left, out.right, rate);
        } catch (const std::exception& e) {
          failed[i] = true;
          failure[i] = e.what();
        } catch (...) {
          failed[i] = true;
          failure[i] = "an unknown failure";
        }
      });
    } catch (const std::system_error& e) {
      for (std::thread& t : threads) t.join();
      const std::string what = std::string("dynamics: a key's measurement: ") + e.what();
      verra::invariant_failed(what.c_str(), __FILE__, __LINE__);
    }
  }
  for (std::size_t i = 0; i < threads.size(); ++i) threads[i].join();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (failed[i]) {
      const std::string what = "dynamics: a key's measurement: " + failure[i];
      verra::invariant_failed(what.c_str(), __FILE__, __LINE__);
    }
  }
  return from_keys(measured);
}

namespace levels {

SharedLevels get(const params::Params& p, double rate, uint64_t seed, Builder build) {
  const params::Params key_set = key_params(p);
  const std::string key = key_text(key_set, rate, seed);
  if (SharedLevels kept = KEPT.find(key)) return kept;

  // With no path, reading and writing are skipped and the levels live only in KEPT.
  const std::optional<std::filesystem::path> file = kept_file(key);
  std::optional<Levels> found;
  if (file) found = read_level_file(*file, key);
  if (!found) {
    found = measure(key_set, rate, seed, build);
    // Only freshly measured levels are written; levels read from a valid file are left as they
    // are.
    if (const auto target = kept_file(key)) write_level_file(*target, key, *found);
  }
  // KEPT holds a shared pointer to a const copy, so every caller shares one unchanging table.
  auto shared = std::make_shared<const Levels>(*found);
  KEPT.insert(key, shared);
  return shared;
}

}  // namespace levels

}  // namespace fretverra_core::stream::dynamics
