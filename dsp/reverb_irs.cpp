/*
 * Builds and caches stereo impulse responses for the reverb. IrsCache::get looks a key up under a
 * mutex and, on a miss, builds the response with the lock released, then appends it. When the
 * cache is full, the oldest entry is dropped first. Characters with a room type get room_model's
 * four true-stereo responses, one per source and ear; the others get two parallel responses from
 * first_generator with different salts. room_model runs RoomRun's stages in a fixed order, each
 * reading fields the earlier ones set. Every random stream is seeded from `seed`, so the same
 * spec, rate and seed give the same samples.
 */
#include "dsp/reverb_irs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <utility>

#include "base/convert.h"
#include "base/db.h"
#include "base/result.h"
#include "dsp/fft.h"
#include "dsp/room_types.h"

namespace fretverra_core::reverb {

namespace {

using verra::sat_cast;

constexpr double PI = 3.141592653589793;

// Clamp that gives `lo` for NaN and never fails when lo > hi.
double clampd(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

// Frame count from a float: truncation, 0 for negative or NaN, saturating.
std::size_t frames(double v) { return sat_cast<std::size_t>(v); }

// ---------------------------------------------------------------------------------------------
// Cache

using Key = std::array<std::uint64_t, 7>;

// Doubles enter the key by their bits, so equality is bitwise: 0.0 and -0.0 make different keys
// and build separately.
Key make_key(const dsp::ReverbSpec& s, double rate, std::uint64_t seed) {
  return Key{std::bit_cast<std::uint64_t>(s.decay), std::bit_cast<std::uint64_t>(s.size),
              std::bit_cast<std::uint64_t>(s.predelay), std::bit_cast<std::uint64_t>(s.brightness),
              static_cast<std::uint64_t>(s.character), std::bit_cast<std::uint64_t>(rate), seed};
}

// A function-local static, built once on first use and shared by irs() and irs_cached().
IrsCache& strings_cache() {
  static IrsCache c;
  return c;
}

// ---------------------------------------------------------------------------------------------
// Room model tables

constexpr double LOW_EXP[9] = {1.2, 1, 0.5, 0, 0, 0, 0, 0, 0};
// Exponents used in band_times. The room's bass factor weighs the lowest three bands through
// LOW_EXP, and its treble factor weighs the upper four through HIGH_EXP scaled by the brightness
// term p.
constexpr double HIGH_EXP[9] = {0, 0, 0, 0, 0, 0.5, 1, 1.6, 2.2};
// A per-band term added to the reciprocal decay time of rooms that are not plates. It grows with
// the band, so it shortens the higher bands most.
constexpr double AIR[9] = {0.0004971014492753624, 0.002485507246376812, 0.007456521739130434,
                           0.014913043478260867,  0.026594927536231883, 0.056421014492753614,
                           0.16826884057971012,   0.5965217391304347,   1.715};
// Correlation between the two ears' late noise per band, used by late_tail. The plate table is
// used when the room is a plate.
constexpr double COHERENCE_ROOM[9] = {0.95, 0.85, 0.6, 0.35, 0.15, 0.08, 0.05, 0.05, 0.05};
constexpr double COHERENCE_PLATE[9] = {0.6, 0.45, 0.3, 0.2, 0.1, 0.05, 0.05, 0.05, 0.05};
// Band centres in Hz. In this code they are used only for the plate's per-band onset delay.
constexpr double CENTRE[9] = {63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};

// Together with SIN60, these give the ears' listening axes in the horizontal plane, used for the
// cardioid weighting in image().
constexpr double COS60 = 0.5000000000000001;
constexpr double SIN60 = 0.8660254037844386;

// Second-order high-pass (bilinear, Q = 1/sqrt 2) run in place from rest.
void high_pass(std::vector<double>& x, double f0, double fs) {
  const double w0 = 2.0 * PI * f0 / fs;
  const double cw = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * (1.0 / std::sqrt(2.0)));
  const double a0 = 1.0 + alpha;
  const double b0 = (1.0 + cw) / 2.0 / a0;
  const double b1 = -(1.0 + cw) / a0;
  const double b2 = b0;
  const double a1 = -2.0 * cw / a0;
  const double a2 = (1.0 - alpha) / a0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (double& v : x) {
    // Direct form I: x1 and x2 keep the original inputs, because each output overwrites its input
    // in place.
    const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = v;
    y2 = y1;
    y1 = y;
    v = y;
  }
}

std::vector<float> to_f32(const std::vector<double>& x, double gain) {
  std::vector<float> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) out[i] = static_cast<float>(x[i] * gain);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::shared_ptr<const Irs> IrsCache::get(const dsp::ReverbSpec& spec, double rate,
                                          std::uint64_t seed) {
  const Key key = make_key(spec, rate, seed);
  {
    std::lock_guard lock(mutex_);
    for (const auto& e : entries_) {
      // A linear scan, bounded by IRS_CACHE_SETS.
      if (e.first == key) return e.second;
    }
  }
  // The response is built without the lock, so other lookups do not wait on a long build.
  auto made = std::make_shared<Irs>();
  if (room_type(spec.character) != nullptr) {
    *made = room_model(spec, rate, seed);
  } else {
    made->shape = Irs::Shape::Parallel;
    made->responses.push_back(first_generator(spec, rate, seed, FIRST_SALT_LEFT));
    made->responses.push_back(first_generator(spec, rate, seed, FIRST_SALT_RIGHT));
  }
  std::shared_ptr<const Irs> result = std::move(made);
  {
    std::lock_guard lock(mutex_);
    // The eviction is first in, first out: a hit does not reorder entries, so the oldest insertion
    // goes even if it is used often.
    if (entries_.size() >= IRS_CACHE_SETS) entries_.pop_front();
    entries_.emplace_back(key, result);
  }
  return result;
}

std::size_t IrsCache::size() {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<const Irs> irs(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
  return strings_cache().get(spec, rate, seed);
}

std::size_t irs_cached() { return strings_cache().size(); }

std::vector<double> band_noise(verra::SplitMix64& rng, std::size_t len, double rate,
                               std::size_t band) {
  // n is a power of two, at least 1024 and at least len. For example, len 3000 gives 4096, and len
  // 0 or 1 gives 1024.
  const std::size_t n = len < 2 ? 1024 : std::max<std::size_t>(1024, std::bit_ceil(len));
  const std::size_t half = n / 2;
  verra::dsp::AlignedVec<verra::dsp::cf64> spec(half + 1, verra::dsp::cf64(0.0, 0.0));
  const double scale = std::sqrt(0.5 * static_cast<double>(n)) / static_cast<double>(n);
  const double nd = static_cast<double>(n);
  const double b = static_cast<double>(band);
  // Bins outside [k_lo, k_hi] lie more than an octave from the band's centre and carry no
  // weight; the range is widened by a bin each side and the weight decides exactly.
  std::size_t k_lo = 1, k_hi = half - 1;
  // Example at 48000 Hz with n 4096 and band 3: k_lo = floor(4·63·4096/48000) - 1 = 20 and k_hi =
  // floor(16·63·4096/48000) + 2 = 88. Band 0 keeps k_lo at 1, so DC stays empty; band 8 keeps k_hi
  // at half-1, so Nyquist stays empty.
  if (band > 0) k_lo = std::max<std::size_t>(2, frames(std::exp2(b - 1.0) * 63.0 * nd / rate)) - 1;
  if (band < 8) k_hi = std::min(k_hi, frames(std::exp2(b + 1.0) * 63.0 * nd / rate) + 2);
  for (std::size_t k = k_lo; k <= k_hi && k < half; ++k) {
    // u is the bin's octave above 63 Hz, clamped to [0, 8], so bins below 63 Hz count as band 0
    // and bins above 16128 Hz as band 8. The triangular weights of neighbouring bands then add up
    // to 1 at every bin.
    const double u = clampd(std::log2(static_cast<double>(k) * rate / nd / 63.0), 0.0, 8.0);
    const double w = std::fmax(0.0, 1.0 - std::fabs(u - b));
    if (w > 0.0) {
      // The square root makes the power weights, not the amplitudes, add up to 1 across the bands.
      const double g = std::sqrt(w) * scale;
      // Random numbers are drawn only for bins with weight, so the stream consumed depends on the
      // band, n and rate.
      const double re = rng.near_normal() * g;
      const double im = rng.near_normal() * g;
      spec[k] = verra::dsp::cf64(re, im);
    }
  }
  verra::dsp::AlignedVec<double> out(n);
  verra::dsp::fft_c2r(n, spec.data(), out.data());
  // Only the first len samples are kept, or 0 and 1 samples for len 0 and 1.
  return std::vector<double>(out.begin(),
                             out.begin() + static_cast<std::ptrdiff_t>(std::min(len, n)));
}

std::vector<float> first_generator(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed,
                                   std::uint64_t salt) {
  const double T = spec.decay;
  const double Tc = std::fmax(T, 0.05);
  const double Z = spec.size;
  const double P = spec.predelay;
  const double Br = spec.brightness;
  const double fs = rate;

  // The spread of the early taps in seconds: Z 0.5 gives 0.052 s.
  const double g = 0.076 * Z + 0.014;
  // With T 2, P 0.02, Z 0.5 at 48000 Hz: 2.272 s gives 109056 frames, plus 1. The length is capped
  // at 6 s.
  const std::size_t n = frames(std::fmin(1.1 * T + P + g, 6.0) * fs) + 1;
  std::vector<double> x(n, 0.0);
  // Salting the seed gives the left and right responses different streams from one seed.
  verra::SplitMix64 rng(salt ^ seed ^ 0x9e3779b97f4a7c15ULL);

  // Early taps.
  const std::size_t k = frames(16.0 * Z) + 8;
  // Tap i falls in slice i/k to (i+1)/k before the 1.2 power, which pulls the taps toward the
  // start; taps that land past n are dropped.
  for (std::size_t i = 0; i < k; ++i) {
    const double u = rng.uniform();
    const double xi = std::pow((u + static_cast<double>(i)) / static_cast<double>(k), 1.2);
    const double t = xi * g + P + 0.002;
    const std::size_t index = frames(fs * t);
    if (index < n) {
      const double sign = rng.uniform() < 0.5 ? -1.0 : 1.0;
      // The tap amplitude is 0.7 up to 0.25g+P+0.002 s and falls as the inverse square root of
      // time after that.
      x[index] += sign * 0.7 * std::fmin(1.0, std::sqrt((0.25 * g + P + 0.002) / t));
    }
  }

  // Tail: noise through a one-pole low-pass whose cutoff glides down, decaying 60 dB in T.
  const std::size_t s = frames((P + 0.35 * g) * fs);
  if (s < n) {
    // K is the glide time constant. The cutoff starts at L+M and sinks toward L: with Br 0.5 it
    // goes from 10000 Hz to 3200 Hz. N is the per-frame log decay, and F is the fade-in in frames.
    const double K = 0.4 * Tc;
    const double L = 4000.0 * Br + 1200.0;
    const double M = 12000.0 * Br + 4000.0 - L;
    const double N = -verra::DECAY_60DB_ROOM / (Tc * fs);
    const double F = (0.02 * Z + 0.01) * fs;
    double y = 0.0;
    for (std::size_t j = 0; s + j < n; ++j) {
      const double jd = static_cast<double>(j);
      const double cutoff = L + M * std::exp(-jd / (fs * K));
      const double w = std::exp(-2.0 * PI * cutoff / fs);
      const double v = 2.0 * rng.uniform() - 1.0;
      // The decay envelope scales the filter's input, not its output.
      y = w * y + (1.0 - w) * std::exp(N * jd) * v;
      x[s + j] += std::fmin(jd / F, 1.0) * 0.3 * y;
    }
  }

  double energy = 0.0;
  for (double v : x) energy += v * v;
  // Scaled to unit total energy; an all-zero response stays zero.
  if (energy > 0.0) {
    const double root = std::sqrt(energy);
    for (double& v : x) v /= root;
  }
  return to_f32(x, 1.0);
}

BandTimes band_times(const dsp::ReverbSpec& spec, std::size_t character) {
  const RoomType* room = room_type(character);
  VERRA_ASSERT(room != nullptr);
  const double T = std::fmax(spec.decay, 0.05);
  const double Br = clampd(spec.brightness, 0.0, 1.0);
  const double p = 2.0 * (1.0 - Br);
  BandTimes bt{};
  for (int b = 0; b < 9; ++b) {
    // Band 0 gets bass^1.2, and band 8 gets treble^(2.2·p). With Br 1, p is 0 and treble has no
    // effect; with Br 0, p is 2. Plates scale T directly, while rooms combine 1/(T·gb) with AIR.
    const double gb = std::pow(room->bass, LOW_EXP[b]) * std::pow(room->treble, HIGH_EXP[b] * p);
    bt.rt[b] = room->plate ? T * gb : 1.0 / (1.0 / (T * gb) + AIR[b]);
  }
  // The mid time is the mean of the 500 Hz and 1000 Hz bands.
  bt.mid = (bt.rt[3] + bt.rt[4]) / 2.0;
  return bt;
}

namespace {

// One room response in the making: the room and its settings, the sizes and positions worked
// out from them, and the early and late parts. `room_model` runs the stages in order.
struct RoomRun {
  // Needs a character with a room type: the reference is taken from room_type's result, and
  // band_times asserts it is non-null.
  RoomRun(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed_in)
      : room(*room_type(spec.character)),
        fs(rate),
        P(spec.predelay),
        Br(clampd(spec.brightness, 0.0, 1.0)),
        Z(spec.size),
        plate(room.plate),
        bt(band_times(spec, spec.character)),
        seed(seed_in) {}

  void geometry();
  void positions();
  void early_reflections();
  void image(std::vector<double>& buf, verra::SplitMix64& gen, std::vector<double>& burst, int src,
             int ear, int n, int m, int l, int q, int r, int s, double& pair_energy);
  void late_level();
  void early_share();
  void late_tail();
  Irs mixed();

  const RoomType& room;
  double fs, P, Br, Z;
  bool plate;
  BandTimes bt;
  std::uint64_t seed;
  double rt_mid = 0.0, rt_max = 0.0;
  // C2: geometry and surfaces.
  double V = 0.0, L = 0.0, W = 0.0, H = 0.0, alpha = 0.0, alpha_f = 0.0, alpha_w = 0.0,
         beta_w = 0.0, beta_f = 0.0, r_c = 0.0, c = 0.0, E = 0.0;
  // C3: positions.
  double x_s = 0.0, y_src[2] = {}, z_s = 0.0, d = 0.0, x_l = 0.0, y_ear[2] = {}, z_l = 0.0;
  // C4: early reflections.
  std::vector<std::vector<double>> early;
  double early_energy = 0.0;
  // Stays infinite when no image lands, and late_level then uses c.
  double t_first = std::numeric_limits<double>::infinity();
  // C5: late level, onset and length.
  double A = 0.0, o_late = 0.0;
  std::size_t N = 0;
  std::vector<std::vector<double>> late;
};

// C1: band reverberation times; C2: geometry and surfaces.
void RoomRun::geometry() {
  rt_mid = bt.mid;
  for (double r : bt.rt) rt_max = std::fmax(rt_max, r);

  // Z from 0 to 1 scales the volume from 30 to 27000 times room.volume. sc keeps the room's
  // proportions at that volume.
  V = 30.0 * room.volume * std::pow(900.0, clampd(Z, 0.0, 1.0));
  const double sc = std::cbrt(V / (room.length * room.width * room.height));
  L = sc * room.length, W = sc * room.width, H = sc * room.height;
  const double S = 2.0 * (L * W + L * H + W * H);
  // Sabine's formula gives the mean absorption, clamped to [0.03, 0.8]; for example, V 1000,
  // rt_mid 1 and S 600 give 0.268.
  alpha = clampd(0.161 * V / (rt_mid * S), 0.03, 0.8);
  alpha_f = room.open_air ? 0.97 : std::fmin(2.5 * alpha, 0.8);
  // Walls and ceiling take the absorption the floor area L·W does not, so the area-weighted mean
  // stays alpha, with a lower limit of 0.02.
  alpha_w = std::fmax((alpha * S - alpha_f * L * W) / (S - L * W), 0.02);
  beta_w = std::sqrt(1.0 - std::fmin(alpha_w, 0.8));
  beta_f = std::sqrt(1.0 - alpha_f);
  // r_c grows with the volume and shrinks with longer decay. c is the late part's fade-in in
  // seconds, and E is the length of the early window.
  r_c = 0.057 * std::sqrt(V / rt_mid);
  c = plate ? 0.002 : clampd(0.001 * std::sqrt(V), 0.004, 0.2);
  E = std::fmax(4.0 * c, 0.06);
}

// C3: positions.
void RoomRun::positions() {
  x_s = 0.22 * L;
  // The two sources sit 2 m apart and the ears 0.3 m apart around the middle of the width. When
  // the room is narrower than the margins, clampd gives the upper bound.
  y_src[0] = clampd(W / 2 - 1, 0.3, W - 0.3);
  y_src[1] = clampd(W / 2 + 1, 0.3, W - 0.3);
  z_s = std::fmin(H - 0.3, 1.0);
  d = clampd(room.distance * r_c, 1.0, 0.55 * L);
  x_l = std::fmin(x_s + d, L - 0.3);
  y_ear[0] = clampd(W / 2 - 0.15, 0.2, W - 0.2);
  y_ear[1] = clampd(W / 2 + 0.15, 0.2, W - 0.2);
  z_l = std::fmin(H - 0.2, 1.5);
}

// C4: early reflections by mirror images, each a smeared pulse and a scattered burst.
void RoomRun::early_reflections() {
  const std::size_t early_len = frames((E + P + 0.03) * fs) + 2;
  // A plate gets four empty buffers, so mixed() can still index all four.
  early.assign(4, std::vector<double>(plate ? 0 : early_len, 0.0));
  if (plate) return;
  std::vector<double> burst;
  for (int src = 0; src < 2; ++src) {
    for (int ear = 0; ear < 2; ++ear) {
      std::vector<double>& buf = early[static_cast<std::size_t>(src * 2 + ear)];
      // One generator per source and ear pair, so each pair's bursts repeat for a given seed.
      verra::SplitMix64 gen((seed ^ 0x9e3779b99beb7c15ULL) ^
                            static_cast<std::uint64_t>(256 * src + ear));
      double pair_energy = 0.0;
      // The loops give 5·5·3·8 = 600 candidate images per pair, which image() filters down to
      // orders 1 to 3 within the early window.
      for (int n = -2; n <= 2; ++n)
        for (int m = -2; m <= 2; ++m)
          for (int l = -1; l <= 1; ++l)
            for (int q = 0; q <= 1; ++q)
              for (int r = 0; r <= 1; ++r)
                for (int s = 0; s <= 1; ++s)
                  image(buf, gen, burst, src, ear, n, m, l, q, r, s, pair_energy);
      // The factor 0.25 averages the nominal energy over the four pairs.
      early_energy += pair_energy * 0.25;
    }
  }
}

// The mirror image (n, m, l; q, r, s) of source src heard at ear `ear`, when its order is 1..3
// and it comes within the early part.
void RoomRun::image(std::vector<double>& buf, verra::SplitMix64& gen, std::vector<double>& burst,
                    int src, int ear, int n, int m, int l, int q, int r, int s,
                    double& pair_energy) {
  const double axis_y[2] = {-SIN60, SIN60};
  const auto elen = static_cast<std::ptrdiff_t>(buf.size());
  // An odd reflection (q 1) flips the source's coordinate, and 2nL shifts it by whole room
  // lengths.
  const double dx = (1 - 2 * q) * x_s + 2 * n * L - x_l;
  const double dy = (1 - 2 * r) * y_src[src] + 2 * m * W - y_ear[ear];
  const double dz = (1 - 2 * s) * z_s + 2 * l * H - z_l;
  const double D = std::sqrt(dx * dx + dy * dy + dz * dz);
  // The z reflections split into |l|, counted with the walls, and |l-s|, counted as floor bounces.
  const int walls = std::abs(n) + std::abs(n - q) + std::abs(m) + std::abs(m - r) + std::abs(l);
  const int floors = std::abs(l - s);
  const int order = walls + floors;
  if (order < 1 || order > 3) return;
  if (room.open_air && l != 0) return;
  // t is the delay behind the direct sound at 343 m/s, with a lower limit of 0.4 ms.
  const double t = std::fmax((D - d) / 343.0, 0.0004);
  if (t > E) return;
  const double cosine = (-COS60 * dx + axis_y[ear] * dy) / D;
  // The amplitude combines a cardioid weight toward the image, the reflection factors per bounce,
  // and spreading relative to the direct distance.
  const double a =
      (0.5 + 0.5 * cosine) * std::pow(beta_f, floors) * std::pow(beta_w, walls) * d / D;
  // Pulse.
  const double f = (t + P) * fs;
  const auto centre = static_cast<std::ptrdiff_t>(std::round(f));
  // The pulse's width in frames grows with order and darkness. Order 1 with Br 0.5 at 48000 Hz
  // gives sigma 2.4 and K 10, so 23 taps.
  const double sigma = (order * 0.00003 + 0.00002) * (1.5 - Br) * fs;
  const auto K = static_cast<std::ptrdiff_t>(std::ceil(4.0 * sigma));
  // The sum covers the whole pulse, so a pulse clipped at the buffer's edge keeps its scale and
  // only loses the part outside.
  double wsum = 0.0;
  for (std::ptrdiff_t j = -K - 1; j <= K + 1; ++j) {
    const double e = static_cast<double>(centre + j) - f;
    wsum += std::exp(-e * e / (2.0 * sigma * sigma));
  }
  // The pulse gets sqrt(1-scatter) of the amplitude and the burst sqrt(scatter), so the two energy
  // shares add up to 1.
  const double pulse_gain = std::sqrt(1.0 - room.scatter) * a / std::fmax(wsum, 1e-12);
  for (std::ptrdiff_t j = -K - 1; j <= K + 1; ++j) {
    const std::ptrdiff_t at = centre + j;
    if (at < 0 || at >= elen) continue;
    const double e = static_cast<double>(at) - f;
    buf[static_cast<std::size_t>(at)] += pulse_gain * std::exp(-e * e / (2.0 * sigma * sigma));
  }
  // Scattered burst.
  if (room.scatter > 0.0) {
    const double tau = (order * 0.002 + 0.0015) * (0.6 + Z) * fs;
    const std::size_t blen = frames(5.0 * tau);
    // One-pole low-pass coefficient for a cutoff of 5000·(Br+0.5) Hz.
    const double k = std::exp(-2.0 * PI * 5000.0 * (Br + 0.5) / fs);
    burst.assign(blen, 0.0);
    double y = 0.0, e = 0.0;
    for (std::size_t i = 0; i < blen; ++i) {
      y = k * y + (1.0 - k) * gen.near_normal();
      const double id = static_cast<double>(i);
      burst[i] = std::exp(-id / tau) * y;
      e += std::exp(-2.0 * id / tau);
    }
    e = std::fmax(e, 1e-12);
    const double gain = a * std::sqrt(room.scatter / (e * (1.0 - k) * (1.0 - k)));
    for (std::size_t i = 0; i < blen; ++i) {
      // The burst starts at the pulse's centre frame.
      const std::ptrdiff_t at = centre + static_cast<std::ptrdiff_t>(i);
      if (at < 0 || at >= elen) continue;
      buf[static_cast<std::size_t>(at)] += burst[i] * gain;
    }
  }
  // Only the nominal a² is counted, not the written samples; early_share scales against this.
  pair_energy += a * a;
  t_first = std::fmin(t_first, t);
}

// C5: late level, onset and length.
void RoomRun::late_level() {
  // A grows with d/r_c, so a listener farther than the critical distance hears a louder late part
  // relative to the direct sound.
  A = std::sqrt((d / r_c) * (d / r_c) * 13.8 / 3.0 / (rt_mid * fs));
  // A room's late part starts halfway to the first reflection or to c, whichever is earlier; a
  // plate's starts at the predelay.
  o_late = plate ? P : P + 0.5 * std::fmin(t_first, c);
  // The late length is 1.15·rt_max + c + o_late seconds, capped at 14 s, plus 1 frame.
  N = frames(std::fmin(1.15 * rt_max + c + o_late, 14.0) * fs) + 1;
}

// C6: the early reflections carry the energy the late part's fade-in leaves out.
void RoomRun::early_share() {
  if (plate || !(early_energy > 0.0)) return;
  const std::size_t M = frames(c * fs);
  double b3 = 0.0;
  for (std::size_t i = 0; i < M; ++i) {
    const double id = static_cast<double>(i);
    const double r = id / (c * fs);
    // (1 - r²) is the envelope energy the linear fade-in removes over its c·fs frames.
    b3 += A * A * (1.0 - r * r) * std::exp(-2.0 * verra::DECAY_60DB_ROOM * id / (rt_mid * fs));
  }
  // Scales the early part's nominal energy to that missing energy divided by distance².
  const double g = std::sqrt(b3 / (room.distance * room.distance) / early_energy);
  for (auto& buf : early)
    for (double& v : buf) v *= g;
}

// C7: late tail, nine bands per source, each decaying at its own rate.
void RoomRun::late_tail() {
  late.assign(4, std::vector<double>(N, 0.0));
  const std::uint64_t late_seed[2] = {0x9e3779b9055b7c15ULL, 0x9e3779b9055b6c15ULL};
  const std::size_t onset = frames(o_late * fs);
  for (int src = 0; src < 2; ++src) {
    verra::SplitMix64 gen(seed ^ late_seed[src]);
    std::vector<double>& to_left = late[static_cast<std::size_t>(src * 2)];
    std::vector<double>& to_right = late[static_cast<std::size_t>(src * 2 + 1)];
    for (std::size_t b = 0; b < 9; ++b) {
      // Lower plate bands start later: band 0 at Z 0.5 starts about 15.9 ms after the onset.
      const std::size_t delta =
          plate ? frames(std::sqrt(1000.0 / CENTRE[b]) * (Z + 0.5) * 0.004 * fs) : 0;
      const std::size_t s_b = onset + delta;
      if (s_b >= N) continue;
      const std::size_t n_b = std::min(N - s_b, frames((1.15 * bt.rt[b] + c) * fs));
      if (n_b == 0) continue;
      const std::vector<double> x1 = band_noise(gen, n_b, fs, b);
      const std::vector<double> x2 = band_noise(gen, n_b, fs, b);
      const double rho = plate ? COHERENCE_PLATE[b] : COHERENCE_ROOM[b];
      // rho² + rho2² = 1, so the right ear's noise keeps the left's power while correlating with
      // it by rho.
      const double rho2 = std::sqrt(1.0 - rho * rho);
      const double rate_b = -verra::DECAY_60DB_ROOM / (bt.rt[b] * fs);
      for (std::size_t i = 0; i < n_b; ++i) {
        const double id = static_cast<double>(i);
        const double env = A * std::exp(rate_b * id) * std::fmin(id / (c * fs), 1.0);
        // The layout is source 0 left, source 0 right, source 1 left, source 1 right.
        to_left[s_b + i] += env * x1[i];
        to_right[s_b + i] += env * (rho * x1[i] + rho2 * x2[i]);
      }
    }
  }
  if (N >= 20) {
    // A raised-cosine fade over the last N/20 frames, ending at exactly 0; N 48000 fades 2400
    // frames.
    const std::size_t F = N / 20;
    for (auto& buf : late) {
      for (std::size_t k = 0; k < F; ++k) {
        buf[N - 1 - k] *=
            0.5 - 0.5 * std::cos(PI * static_cast<double>(k) / static_cast<double>(F));
      }
    }
  }
}

// C8: late plus early, then the high-pass; C9: the two ears' responses to a centred source get
// unit mean energy.
Irs RoomRun::mixed() {
  // The cutoff is capped at 0.45·fs, keeping it below Nyquist.
  const double f0 = std::fmin(room.low_cut / fs, 0.45) * fs;
  for (std::size_t i = 0; i < 4; ++i) {
    // Early samples past N are dropped.
    const std::size_t k = std::min(N, early[i].size());
    for (std::size_t j = 0; j < k; ++j) late[i][j] += early[i][j];
    high_pass(late[i], f0, fs);
  }

  double sum = 0.0;
  for (std::size_t j = 0; j < N; ++j) {
    const double left = late[0][j] + late[2][j];
    const double right = late[1][j] + late[3][j];
    sum += left * left + right * right;
  }
  // The gain gives the two ears a mean energy of 1; the lower limit 1e-12 guards an all-zero
  // response.
  const double g = 1.0 / std::fmax(std::sqrt(sum / 2.0), 1e-12);
  Irs out;
  out.shape = Irs::Shape::TrueStereo;
  for (auto& buf : late) out.responses.push_back(to_f32(buf, g));
  return out;
}

}  // namespace

// Needs spec.character to have a room type, as RoomRun dereferences it.
Irs room_model(const dsp::ReverbSpec& spec, double rate, std::uint64_t seed) {
  RoomRun run(spec, rate, seed);
  // C1: band reverberation times; C2: geometry and surfaces.
  run.geometry();
  // C3: positions.
  run.positions();
  // C4: early reflections by mirror images, each a smeared pulse and a scattered burst.
  run.early_reflections();
  // C5: late level, onset and length.
  run.late_level();
  // C6: the early reflections carry the energy the late part's fade-in leaves out.
  run.early_share();
  // C7: late tail, nine bands per source, each decaying at its own rate.
  run.late_tail();
  // C8: late plus early, then the high-pass; C9: unit mean energy at the ears.
  return run.mixed();
}

}  // namespace fretverra_core::reverb
