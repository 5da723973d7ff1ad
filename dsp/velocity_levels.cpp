/*
 * Turns rendered test notes into per-velocity loudness levels, turns those levels into gains, and
 * keeps them on disk and in memory. key_levels measures nine notes from one phrase using prefix
 * sums of K-weighted energy. from_keys averages three keys against their loudest note and passes
 * the nine anchors to from_anchors, which interpolates them over 128 velocities. velocity_gains
 * stretches the result to a requested range. Level files pair a key text with the raw doubles:
 * file_in names them, read_file and parse_file check them, and write_file writes them, while Kept
 * shares finished levels under a mutex.
 */
#include "dsp/velocity_levels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

#include "base/convert.h"
#include "base/db.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/siphash.h"
#include "dsp/loudness.h"

namespace fretverra_core::velocity_levels {

KeyLevels key_levels(std::span<const double> left, std::span<const double> right, double rate) {
  const std::size_t n = std::min(left.size(), right.size());
  const auto k = loudness::k_weighting(rate);
  // sums[i] holds the energy of both filtered channels over the first i frames, so any window's
  // mean square is one subtraction: (sums[s+w]-sums[s])/w.
  std::vector<double> sums(n + 1, 0.0);
  double l1 = 0.0, l2 = 0.0, lh1 = 0.0, lh2 = 0.0, r1 = 0.0, r2 = 0.0, rh1 = 0.0, rh2 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    // Each channel passes through the two K-weighting stages in order, each stage with its own
    // pair of state values that carries across the whole phrase.
    const double yl = k[1].step(k[0].step(left[i], l1, l2), lh1, lh2);
    const double yr = k[1].step(k[0].step(right[i], r1, r2), rh1, rh2);
    sums[i + 1] = sums[i] + (yl * yl + yr * yr);
  }
  const auto w = verra::sat_cast<std::size_t>(std::floor(0.4 * rate));
  const auto h = std::max<std::size_t>(verra::sat_cast<std::size_t>(std::floor(0.01 * rate)), 1);
  // At 48 kHz w is 19200 frames, h is 480 and span is 28800, so a note with a full span gets 21
  // windows; for note 1 these start at 38400, 38880, and so on up to 48000.
  const auto span = verra::sat_cast<std::size_t>(std::floor(0.6 * rate));
  KeyLevels out{};
  for (std::size_t note = 0; note < out.size(); ++note) {
    const auto start =
        verra::sat_cast<std::size_t>(std::floor((static_cast<double>(note) * 0.8) * rate));
    const std::size_t end = std::min(start + span, n);
    // A phrase too short for the window, or a rate under 2.5 Hz that makes w zero, leaves the note
    // at -300 dB, the same floor that log10 of 1e-30 gives.
    if (w == 0 || start + w > end) {
      out[note] = -300.0;
      continue;
    }
    const double width = static_cast<double>(w);
    // fmax against zero turns a NaN first window into 0 and stops rounding in the subtraction from
    // giving a negative mean.
    double m = std::fmax((sums[start + w] - sums[start]) / width, 0.0);
    for (std::size_t s = start + h; s + w <= end; s += h) {
      m = std::fmax(m, (sums[s + w] - sums[s]) / width);  // a NaN window does not count
    }
    out[note] = 10.0 * std::log10(std::max(m, 1e-30));
  }
  return out;
}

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

Levels from_keys(const std::array<KeyLevels, 3>& keys) {
  std::array<double, 9> rel{};
  for (std::size_t v = 0; v < rel.size(); ++v) {
    double sum = 0.0;
    // Each key is measured against its own velocity-127 note, so rel[8] comes out exactly 0 for
    // finite input.
    for (const KeyLevels& k : keys) sum += k[v] - k[8];
    rel[v] = sum / 3.0;
  }
  // Walking down from the top, each level is lowered to at most the one above it, so a -1 under a
  // -2 becomes -2; fmin returns the other value when one side is NaN.
  for (std::size_t v = 8; v-- > 0;) rel[v] = std::fmin(rel[v], rel[v + 1]);
  return from_anchors(rel);
}

std::array<float, 128> velocity_gains(const Levels& levels, double dynamics) {
  const double d = std::fmin(std::fmax(dynamics, 6.0), 60.0);
  const double range = std::fmax(-levels[1], 1.0);
  // The applied gain is levels[v]*s dB, so the total level is levels[v]*d/range: a natural range
  // of 20 dB with d at 40 gives s=1, a -20 dB gain at velocity 1, and -40 dB overall.
  const double s = d / range - 1.0;
  std::array<float, 128> gains{};
  for (std::size_t v = 0; v < gains.size(); ++v) {
    gains[v] = static_cast<float>(verra::db_to_gain(levels[v] * s));
  }
  return gains;
}

bool plausible(const Levels& lv) {
  for (std::size_t v = 0; v < lv.size(); ++v) {
    if (!std::isfinite(lv[v]) || lv[v] > 0.0) return false;
    if (v > 0 && lv[v] < lv[v - 1]) return false;
  }
  return lv[127] == 0.0;
}

std::string file_bytes(std::string_view key_text, const Levels& levels) {
  std::string out(key_text);
  out.push_back('\n');
  for (double v : levels) {
    // Bytes are written low first by shifting, so the file is little-endian whatever the host
    // order, and bit_cast keeps the exact bits, NaN payloads included.
    const auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i) & 0xFF));
  }
  return out;
}

std::optional<Levels> parse_file(std::string_view bytes, std::string_view key_text) {
  const std::size_t newline = bytes.find('\n');
  // With no line feed, find returns npos, which never equals the key length; a key text that
  // itself holds a line feed cannot match either.
  if (newline != key_text.size() || bytes.substr(0, newline) != key_text) return std::nullopt;
  // The values are taken as they are, NaN included; plausible is the separate check.
  if (bytes.size() - newline - 1 != LEVEL_BYTES) return std::nullopt;
  Levels lv{};
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + newline + 1);
  for (std::size_t v = 0; v < lv.size(); ++v) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[v * 8 + i]) << (8 * i);
    lv[v] = std::bit_cast<double>(bits);
  }
  return lv;
}

std::optional<Levels> read_file(const std::filesystem::path& path, std::string_view key_text) {
  std::string bytes;
  // A file longer than the one we expect is wrong anyway: read no more than one byte past it.
  if (verra::read_own_file(path, bytes, key_text.size() + 1 + LEVEL_BYTES + 1)) {
    // A true result from read_own_file counts as failure here.
    return std::nullopt;
  }
  return parse_file(bytes, key_text);
}

// The result of write_file_atomic is dropped, so the caller never learns of a failed write.
void write_file(const std::filesystem::path& path, std::string_view key_text,
                const Levels& levels) {
  (void)verra::write_file_atomic(path, file_bytes(key_text, levels));
}

std::optional<std::filesystem::path> file_in(std::string_view folder, std::string_view key_text) {
  const verra::ModuleStamp stamp = verra::module_stamp();
  // A stamp with both size and time zero counts as an unreadable module.
  if (stamp.size == 0 && stamp.filetime == 0) return std::nullopt;
  auto dir = verra::cache_folder(folder);
  if (!dir) return std::nullopt;
  return *dir / (verra::cache_key(key_text, stamp) + ".levels");
}

SharedLevels Kept::find(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto it = map_.find(key);
  return it == map_.end() ? nullptr : it->second;
}

void Kept::insert(const std::string& key, SharedLevels levels) {
  std::lock_guard lock(mutex_);
  // The whole map empties once it holds MOST entries, even when key is already present;
  // SharedLevels handed out earlier stay alive through their own references.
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

}  // namespace fretverra_core::velocity_levels
