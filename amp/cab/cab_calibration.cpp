// The calibration filter: a smooth minimum-phase correction that brings the reference cabinet's
// third-octave spectrum onto fixed target levels, applied to every cabinet alike.
#include <bit>
#include <cmath>

#include "amp/cab/cab.h"
#include "base/convert.h"
#include "base/db.h"

namespace tubeverra::cab {

const std::array<double, BANDS> BAND_CENTRES{63,   80,   100,  125,  160,  200,  250,   315,
                                             400,  500,  630,  800,  1000, 1250, 1600,  2000,
                                             2500, 3150, 4000, 5000, 6300, 8000, 10000, 12500};
const std::array<double, BANDS> BAND_TARGETS{-10.8, -6.1, 1.7,  5.1,  5.3,  4.2,   3.5,   2.5,
                                             0.9,   -0.1, -1.4, -0.1, -0.7, 1.1,   -0.7,  1.9,
                                             2.0,   -0.6, 0.0,  -1.4, -8.8, -21.9, -26.7, -30.9};

std::array<double, BANDS> band_levels(const std::vector<Complex>& spectrum, double rate,
                                      std::size_t n) {
  const std::size_t half = n / 2;
  std::vector<double> c(half + 2, 0.0);
  // c[k + 1] is the power summed over bins 0..k, so bins lo..hi sum in one subtraction, c[hi + 1]
  // - c[lo].
  for (std::size_t k = 0; k <= half; ++k) c[k + 1] = c[k] + std::norm(spectrum[k]);
  const double df = rate / static_cast<double>(n);
  const auto bin_ceil = [&](double f) {
    return std::min(verra::sat_cast<std::size_t>(std::ceil(f / df)), half);
  };
  const auto bin_floor = [&](double f) {
    return std::min(verra::sat_cast<std::size_t>(std::floor(f / df)), half);
  };
  // The reference is the RMS magnitude over 400..1200 Hz. At 48000 Hz with n = 4096 (bins of 11.72
  // Hz) that covers bins 35..102.
  const std::size_t i0 = bin_ceil(400.0), i1 = std::max(bin_floor(1200.0), i0);
  const double ref = std::sqrt((c[i1 + 1] - c[i0]) / static_cast<double>(i1 + 1 - i0));
  std::array<double, BANDS> levels{};
  for (std::size_t b = 0; b < BANDS; ++b) {
    const std::size_t lo = bin_ceil(std::pow(2.0, -1.0 / 6.0) * BAND_CENTRES[b]);
    // hi is held at or above lo, so even a band narrower than a bin reads one bin. At that width
    // the 63 Hz band reads bins 5..6.
    const std::size_t hi =
        std::min(std::max(bin_floor(std::pow(2.0, 1.0 / 6.0) * BAND_CENTRES[b]), lo), half);
    const double level = std::sqrt((c[hi + 1] - c[lo]) / static_cast<double>(hi - lo + 1));
    levels[b] = verra::gain_to_db(level / ref);
  }
  return levels;
}

std::vector<Complex> correction_filter(const std::array<double, BANDS>& corrections_db, double rate,
                                       std::size_t n) {
  const std::size_t half = n / 2;
  const double df = rate / static_cast<double>(n);
  std::vector<double> re(n, 0.0), im(n, 0.0);
  for (std::size_t k = 0; k <= half; ++k) {
    const double f = static_cast<double>(k) * df;
    double corr;
    if (f <= BAND_CENTRES.front()) {
      corr = corrections_db.front();
    } else if (f > BAND_CENTRES.back()) {
      corr = corrections_db.back();
    } else {
      std::size_t u = 1;
      while (!(f <= BAND_CENTRES[u])) ++u;
      // Interpolation is linear in ln f between neighbouring centres; e.g. 90 Hz lies t =
      // ln(90/80)/ln(100/80) ≈ 0.53 of the way from the 80 Hz to the 100 Hz correction.
      const double a = std::log(BAND_CENTRES[u - 1]), b = std::log(BAND_CENTRES[u]);
      const double t = (std::log(f) - a) / (b - a);
      corr = corrections_db[u - 1] + (corrections_db[u] - corrections_db[u - 1]) * t;
    }
    // This is the natural log of the wanted gain (dB × ln 10 / 20). It is mirrored into the upper
    // bins to give a real, even log spectrum.
    re[k] = corr * std::log(10.0) / 20.0;
    if (k > 0 && k < half) re[n - k] = re[k];
  }
  // Minimum phase by the real cepstrum.
  fft(re, im, true);
  // The cepstrum is folded here: quefrency 0 and n/2 are kept, 1..n/2-1 are doubled and the rest
  // are zeroed, which makes it causal.
  for (std::size_t k = 1; k < half; ++k) re[k] *= 2.0;
  for (std::size_t k = half + 1; k < n; ++k) re[k] = 0.0;
  std::fill(im.begin(), im.end(), 0.0);
  // The forward transform of the folded cepstrum gives the log magnitude in re and the minimum
  // phase in im, which are combined into the complex filter below.
  fft(re, im, false);
  std::vector<Complex> filter(half + 1);
  for (std::size_t k = 0; k <= half; ++k) {
    const double mag = std::exp(re[k]);
    filter[k] = {mag * std::cos(im[k]), mag * std::sin(im[k])};
  }
  return filter;
}

std::shared_ptr<const std::vector<Complex>> calibration(double rate, std::size_t n) {
  CalibrationCache& cache = calibration_cache();
  // The key is the exact bit pattern of rate, so only identical doubles share an entry.
  const auto key = std::make_pair(std::bit_cast<uint64_t>(rate), n);
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    const auto it = cache.kept.find(key);
    if (it != cache.kept.end()) return it->second;
  }
  const std::vector<Complex> r = Cabinet::reference().spectrum(rate, n, false);
  const std::array<double, BANDS> levels = band_levels(r, rate, n);
  std::array<double, BANDS> corr{};
  for (std::size_t b = 0; b < BANDS; ++b)
    corr[b] = std::fmin(std::fmax(BAND_TARGETS[b] - levels[b], -18.0), 18.0);
  auto filter = std::make_shared<const std::vector<Complex>>(correction_filter(corr, rate, n));
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    // The filter is computed outside the lock, so simultaneous misses can each build one; the
    // later store replaces the earlier.
    cache.kept[key] = filter;
  }
  return filter;
}

}  // namespace tubeverra::cab
