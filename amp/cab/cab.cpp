/*
 * Keeps the nine-row cabinet table, builds Cabinet values from a row plus the user's cab_*
 * settings, and turns a Cabinet into an impulse response. impulse_response looks up its key() in
 * the process-wide response cache. On a miss it takes the detailed spectrum, applies the shared
 * calibration filter, inverts, fades and normalises, then stores the result. Both caches are
 * function-local statics whose mutex is held only around lookups and stores, so the transforms run
 * unlocked.
 */
#include "amp/cab/cab.h"

#include <algorithm>
#include <cmath>

#include "base/convert.h"
#include "base/numfmt.h"

namespace tubeverra::cab {
namespace {

// The cabinet table, by cab_speakers: 1x8, 1x10, 1x12, 2x10, 2x12, 4x10 bass, 4x12, 1x15 bass,
// 8x10 bass.
struct Row {
  unsigned speakers;
  double radius, coil_radius, cap_radius, cone_depth, fs, qms, qes, break_hz, cap_hz, spacing;
  unsigned columns, usual_back;
  double box_depth, alpha, impedance;
};

// Row order is the cab_speakers index. Rows with usual_back 1 start closed; rows with 2 start
// open.
constexpr std::array<Row, CABINET_ROWS> ROWS{{
    {1, 0.084, 0.013, 0.025, 0.03, 110, 5, 0.75, 700, 7000, 0, 1, 2, 0.18, 0, 8},
    {1, 0.103, 0.019, 0.032, 0.04, 90, 5, 0.75, 550, 6000, 0, 1, 2, 0.18, 0, 8},
    {1, 0.13, 0.022, 0.037, 0.05, 80, 8, 0.8, 400, 5000, 0, 1, 2, 0.24, 0, 8},
    {2, 0.103, 0.019, 0.032, 0.04, 90, 5, 0.75, 550, 6000, 0.25, 2, 2, 0.18, 0, 8},
    {2, 0.13, 0.022, 0.037, 0.05, 80, 8, 0.8, 400, 5000, 0.31, 2, 2, 0.24, 0, 8},
    {4, 0.103, 0.019, 0.032, 0.04, 60, 5, 0.5, 450, 6000, 0.25, 2, 1, 0.38, 1.2, 8},
    {4, 0.13, 0.022, 0.037, 0.05, 80, 8, 0.8, 400, 5000, 0.33, 2, 1, 0.36, 1.0, 16},
    {1, 0.165, 0.038, 0.05, 0.08, 45, 6, 0.45, 280, 3500, 0, 1, 1, 0.4, 1.0, 8},
    {8, 0.103, 0.019, 0.032, 0.04, 60, 5, 0.5, 450, 6000, 0.26, 2, 1, 0.4, 1.2, 4},
}};

// Rounded half away from zero and clamped; NaN gives lo.
unsigned rounded(double v, unsigned lo, unsigned hi) {
  if (std::isnan(v)) return lo;
  const double r = std::fmin(std::fmax(verra::round_half_away(v), static_cast<double>(lo)),
                             static_cast<double>(hi));
  return static_cast<unsigned>(r);
}

// Clamped; NaN gives lo.
double clamped(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

// Returns the smallest power of two not below v: 0 and 1 give 1, and 5 gives 8.
std::size_t next_pow2(std::size_t v) {
  std::size_t p = 1;
  while (p < v) p <<= 1;
  return p;
}

}  // namespace

Cabinet Cabinet::of_row(std::size_t row) {
  const Row& r = ROWS[std::min(row, CABINET_ROWS - 1)];
  Cabinet c;
  c.speakers = r.speakers;
  c.radius = r.radius;
  c.coil_radius = r.coil_radius;
  c.cap_radius = r.cap_radius;
  c.cone_depth = r.cone_depth;
  c.fs = r.fs;
  c.qms = r.qms;
  c.qes = r.qes;
  c.break_hz = r.break_hz;
  c.cap_hz = r.cap_hz;
  c.spacing = r.spacing;
  c.columns = r.columns;
  c.usual_back = r.usual_back;
  c.box_depth = r.box_depth;
  c.alpha = r.alpha;
  c.impedance = r.impedance;
  c.back = r.usual_back;
  return c;
}

Cabinet Cabinet::from_params(const ParamGetter& get) {
  Cabinet c = of_row(rounded(get("cab_speakers"), 0, 8));
  const unsigned back = rounded(get("cab_back"), 0, 3);
  // cab_back 0 means the row's own back; 1..3 choose one explicitly.
  c.back = back == 0 ? c.usual_back : back;
  c.size = clamped(get("cab_size"), 0.6, 1.6);
  c.cone = clamped(get("cab_cone"), 0.0, 1.0);
  c.mic = rounded(get("cab_mic"), 0, 2);
  c.mic_distance = clamped(get("cab_mic_distance"), 1.0, 30.0);
  c.mic_place = clamped(get("cab_mic_place"), 0.0, 1.0);
  c.voltage_drive = false;
  return c;
}

Cabinet Cabinet::reference() {
  Cabinet c = of_row(6);
  c.back = 1;
  c.size = 1.0;
  c.cone = 0.5;
  c.mic = 0;
  c.mic_distance = 1.0;
  c.mic_place = 0.3;
  c.voltage_drive = true;
  return c;
}

std::size_t response_length(double rate) {
  const auto count = verra::sat_cast<std::size_t>(std::floor(0.0427 * rate));
  if (count < 2) return 1;
  const std::size_t len = next_pow2(count);
  // Example: 48000 Hz gives floor(2049.6) = 2049, next power 4096, halved to 2048. 44100 Hz gives
  // 1883 and stays at 2048. 96000 Hz gives 4099, then 8192, halved to 4096.
  return count >= 2049 ? len / 2 : len;
}

// Only these fields enter the key, with rate and len. For cabinets built from the table, the
// remaining fields follow the row, which speakers and radius already tell apart.
std::string Cabinet::key(double rate, std::size_t len) const {
  using verra::fmt_debug;
  std::string k = "(";
  k += std::to_string(speakers) + ", " + fmt_debug(radius) + ", " + std::to_string(back) + ", " +
       fmt_debug(size) + ", " + fmt_debug(cone) + ", " + std::to_string(mic) + ", " +
       fmt_debug(mic_distance) + ", " + fmt_debug(mic_place) + ", " + fmt_debug(break_hz) + ", " +
       fmt_debug(spacing) + ", " + (voltage_drive ? "true" : "false") + ")";
  k += ";" + verra::fmt_msg(rate) + ";" + std::to_string(len);
  return k;
}

ResponseCache& response_cache() {
  static ResponseCache cache;
  return cache;
}

CalibrationCache& calibration_cache() {
  static CalibrationCache cache;
  return cache;
}

std::vector<double> Cabinet::impulse_response(double rate, std::size_t len) const {
  const std::string k = key(rate, len);
  ResponseCache& cache = response_cache();
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    const auto it = cache.kept.find(k);
    if (it != cache.kept.end()) return *it->second;
  }

  // The transform is at least twice len and at least 4096 points; e.g. len 2048 at 48000 Hz uses n
  // = 4096, a bin width of about 11.7 Hz.
  const std::size_t n = std::max<std::size_t>(4096, next_pow2(2 * len));
  std::vector<Complex> h = spectrum(rate, n, true);
  // Setting nocal above 0.5 in TUBEVERRA_CAB skips the calibration and leaves the raw model.
  if (!(over_value("nocal", 0.0) > 0.5)) {
    const auto cal = calibration(rate, n);
    for (std::size_t b = 0; b <= n / 2; ++b) h[b] *= (*cal)[b];
  }

  std::vector<double> re(n), im(n);
  for (std::size_t b = 0; b <= n / 2; ++b) {
    re[b] = h[b].real();
    im[b] = h[b].imag();
  }
  // Bins above n/2 are filled as conjugates of the lower bins, so the inverse transform is real.
  // Bin 0 and bin n/2 appear once.
  for (std::size_t b = 1; b < n / 2; ++b) {
    re[n - b] = h[b].real();
    im[n - b] = -h[b].imag();
  }
  fft(re, im, true);
  std::vector<double> out(re.begin(), re.begin() + static_cast<std::ptrdiff_t>(std::min(len, n)));
  out.resize(len, 0.0);

  // The last quarter is faded by a half raised-cosine running from just under 1 to just above 0;
  // e.g. len 2048 fades samples 1536..2047.
  if (len > 3) {
    const std::size_t q = len / 4;
    for (std::size_t i = 0; i < q; ++i)
      out[len - q + i] *=
          0.5 * (1.0 + std::cos(M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(q)));
  }

  const double df = rate / static_cast<double>(n);
  double count = 0.0, sum = 0.0;
  for (std::size_t b = 0; b <= n / 2; ++b) {
    const double f = static_cast<double>(b) * df;
    if (f >= 500.0 && f <= 2000.0) {
      count += 1.0;
      sum += std::abs(h[b]);
    }
  }
  // The gain is the reciprocal of the mean bin magnitude over 500..2000 Hz, taken after
  // calibration, so that band averages 1. With no nonzero bin there, the response is left
  // unscaled.
  const double gain = sum > 0.0 ? count / sum : 1.0;
  for (double& v : out) v *= gain;

  auto kept = std::make_shared<const std::vector<double>>(out);
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    // The cache is cleared only when it already holds more than the limit, so it can reach limit +
    // 1 entries. A concurrent miss on the same key simply overwrites.
    if (cache.kept.size() > RESPONSE_CACHE_LIMIT) cache.kept.clear();
    cache.kept[k] = std::move(kept);
  }
  return out;
}

}  // namespace tubeverra::cab
