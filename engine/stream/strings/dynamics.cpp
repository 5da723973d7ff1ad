#include "engine/stream/strings/dynamics.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <thread>

#include "amp/amp_params.h"
#include "base/convert.h"
#include "base/db.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/numfmt.h"
#include "base/result.h"
#include "base/siphash.h"
#include "dsp/loudness.h"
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

constexpr std::size_t LEVEL_BYTES = 128 * 8;

// The quietest level a measurement can give velocity 1 against velocity 127: a pluck at the
// lowest velocity is far above this, and a file that says less would lift notes by more than
// any sound needs.
constexpr double QUIETEST_LEVEL_DB = -80.0;

// The 128 levels drawn as straight lines between the levels of VELOCITIES (velocity 0 takes
// velocity 1's).
Levels from_anchors(const std::array<double, 9>& rel) {
  Levels lv{};
  lv[0] = rel[0];
  for (std::size_t v = 1; v < lv.size(); ++v) {
    std::size_t d = 0;
    while (d < 7 && VELOCITIES[d + 1] <= v) ++d;
    const double f = static_cast<double>(v - VELOCITIES[d]) /
                     static_cast<double>(VELOCITIES[d + 1] - VELOCITIES[d]);
    lv[v] = rel[d] + f * (rel[d + 1] - rel[d]);
  }
  return lv;
}

// Levels as a measurement makes them: finite, rising to 0 at velocity 127, no lower than the
// quietest a pluck gives, and the straight lines between the measured velocities.
bool valid(const Levels& lv) {
  for (std::size_t v = 0; v < lv.size(); ++v) {
    if (!std::isfinite(lv[v]) || lv[v] > 0.0 || lv[v] < QUIETEST_LEVEL_DB) return false;
    if (v > 0 && lv[v] < lv[v - 1]) return false;
  }
  if (lv[127] != 0.0) return false;
  std::array<double, 9> anchors{};
  for (std::size_t d = 0; d < anchors.size(); ++d) anchors[d] = lv[VELOCITIES[d]];
  const Levels drawn = from_anchors(anchors);
  for (std::size_t v = 0; v < lv.size(); ++v) {
    if (std::fabs(drawn[v] - lv[v]) > 1e-9) return false;
  }
  return true;
}

}  // namespace

params::Params key_params(const params::Params& p) {
  params::Params k = p;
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
  return key_set.debug_text() + "|" + verra::fmt_msg(rate) + "|" + std::to_string(seed);
}

std::optional<std::filesystem::path> kept_file(std::string_view key_text) {
  const verra::ModuleStamp stamp = verra::module_stamp();
  if (stamp.size == 0 && stamp.filetime == 0) return std::nullopt;
  auto folder = verra::cache_folder(FOLDER);
  if (!folder) return std::nullopt;
  return *folder / (verra::cache_key(key_text, stamp) + ".levels");
}

std::string file_bytes(std::string_view key_text, const Levels& levels) {
  std::string out(key_text);
  out.push_back('\n');
  for (double v : levels) {
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i) & 0xFF));
  }
  return out;
}

std::optional<Levels> from_file_bytes(std::string_view bytes, std::string_view key_text) {
  const std::size_t newline = bytes.find('\n');
  if (newline != key_text.size() || bytes.substr(0, newline) != key_text) return std::nullopt;
  if (bytes.size() - newline - 1 != LEVEL_BYTES) return std::nullopt;
  Levels lv{};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + newline + 1);
  for (std::size_t v = 0; v < lv.size(); ++v) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[v * 8 + i]) << (8 * i);
    lv[v] = std::bit_cast<double>(bits);
  }
  if (!valid(lv)) return std::nullopt;
  return lv;
}

std::optional<Levels> read_level_file(const std::filesystem::path& path,
                                      std::string_view key_text) {
  std::string bytes;
  // A file longer than the one we expect is wrong anyway: read no more than one byte past it.
  if (verra::read_own_file(path, bytes, key_text.size() + 1 + LEVEL_BYTES + 1)) {
    return std::nullopt;
  }
  return from_file_bytes(bytes, key_text);
}

void write_level_file(const std::filesystem::path& path, std::string_view key_text,
                      const Levels& levels) {
  (void)verra::write_file_atomic(path, file_bytes(key_text, levels));
}

std::array<uint8_t, 3> measured_keys(const params::Params& key_set) {
  const pluck::Strings strings = pluck::Strings::from_params(key_set.values);
  VERRA_ASSERT(!strings.open.empty());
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
    const double t = static_cast<double>(i) * 0.8;
    events.push_back({midi::EventKind::NoteOn(key, VELOCITIES[i]), t, 0});
    events.push_back({midi::EventKind::NoteOff(key), t + 0.45, 0});
  }
  return events;
}

KeyLevels key_levels(std::span<const double> left, std::span<const double> right, double rate) {
  const std::size_t n = std::min(left.size(), right.size());
  const auto k = loudness::k_weighting(rate);
  std::vector<double> sums(n + 1, 0.0);
  double l1 = 0.0, l2 = 0.0, lh1 = 0.0, lh2 = 0.0, r1 = 0.0, r2 = 0.0, rh1 = 0.0, rh2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double yl = k[1].step(k[0].step(left[i], l1, l2), lh1, lh2);
    const double yr = k[1].step(k[0].step(right[i], r1, r2), rh1, rh2);
    sums[i + 1] = sums[i] + (yl * yl + yr * yr);
  }
  const auto w = verra::sat_cast<std::size_t>(std::floor(0.4 * rate));
  const auto h = std::max<std::size_t>(verra::sat_cast<std::size_t>(std::floor(0.01 * rate)), 1);
  const auto span = verra::sat_cast<std::size_t>(std::floor(0.6 * rate));
  KeyLevels out{};
  for (std::size_t note = 0; note < out.size(); ++note) {
    const auto start =
        verra::sat_cast<std::size_t>(std::floor((static_cast<double>(note) * 0.8) * rate));
    const std::size_t end = std::min(start + span, n);
    if (w == 0 || start + w > end) {
      out[note] = -300.0;
      continue;
    }
    const double width = static_cast<double>(w);
    double m = std::fmax((sums[start + w] - sums[start]) / width, 0.0);
    for (std::size_t s = start + h; s + w <= end; s += h) {
      m = std::fmax(m, (sums[s + w] - sums[s]) / width);  // a NaN window does not count
    }
    out[note] = 10.0 * std::log10(std::max(m, 1e-30));
  }
  return out;
}

Levels from_keys(const std::array<KeyLevels, 3>& keys) {
  std::array<double, 9> rel{};
  for (std::size_t v = 0; v < rel.size(); ++v) {
    double sum = 0.0;
    for (const KeyLevels& k : keys) sum += k[v] - k[8];
    rel[v] = sum / 3.0;
  }
  for (std::size_t v = 8; v-- > 0;) rel[v] = std::fmin(rel[v], rel[v + 1]);
  return from_anchors(rel);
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
      threads.emplace_back([&, i] {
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

std::array<float, 128> velocity_gains(const Levels& levels, double dynamics) {
  const double d = std::fmin(std::fmax(dynamics, 6.0), 60.0);
  const double range = std::fmax(-levels[1], 1.0);
  const double s = d / range - 1.0;
  std::array<float, 128> gains{};
  for (std::size_t v = 0; v < gains.size(); ++v) {
    gains[v] = static_cast<float>(verra::db_to_gain(levels[v] * s));
  }
  return gains;
}

namespace levels {

SharedLevels Kept::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

void Kept::insert(const std::string& key, SharedLevels levels) {
  std::lock_guard lock(mutex_);
  if (map_.size() >= MOST) map_.clear();
  map_.insert_or_assign(key, std::move(levels));
}

std::size_t Kept::size() const {
  std::lock_guard lock(mutex_);
  return map_.size();
}

void Kept::clear() {
  std::lock_guard lock(mutex_);
  map_.clear();
}

SharedLevels get(const params::Params& p, double rate, uint64_t seed, Builder build) {
  const params::Params key_set = key_params(p);
  const std::string key = key_text(key_set, rate, seed);
  if (SharedLevels kept = KEPT.find(key)) return kept;

  const std::optional<std::filesystem::path> file = kept_file(key);
  std::optional<Levels> found;
  if (file) found = read_level_file(*file, key);
  if (!found) {
    found = measure(key_set, rate, seed, build);
    if (const auto target = kept_file(key)) write_level_file(*target, key, *found);
  }
  auto shared = std::make_shared<const Levels>(*found);
  KEPT.insert(key, shared);
  return shared;
}

}  // namespace levels

}  // namespace fretverra_core::stream::dynamics
