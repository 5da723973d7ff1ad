/*
 * Makes the playing hand's one-shot noises whole and queues each in cx.noises as a Noise. Each
 * Noise's samples begin with cx.now zeros, so reading from position 0 lines it up with the current
 * frame. Sample buffers move between cx.noises and cx.spare: take_noise hands one out,
 * drop_finished gives it back, and reserve_noises sizes both ahead. A squeak is built as an
 * impulse train in cx.raw, then passed through the pickup's response in the frequency domain into
 * cx.heard. prepare_squeaks plans the transform sizes this needs.
 */
#include "engine/stream/strings/noises.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "base/convert.h"
#include "base/db.h"
#include "base/random.h"
#include "dsp/fft.h"

namespace fretverra_core::stream::strings {

namespace {

// The per-bin factors are real and equal for bins k and L − k, so the filter's response is
// symmetric in time and reaches before the first sample. The zero pre-roll takes that part instead
// of letting it wrap onto the end.
constexpr std::size_t kPreRoll = 2048;

// Transform size for a squeak of `len` samples: the smallest power of two above len + 4095.
std::size_t squeak_fft_size(std::size_t len) { return std::bit_ceil(len + 4096); }

}  // namespace

void reserve_noises(NoiseContext& cx, std::size_t count, double longest) {
  const std::size_t len = verra::sat_cast<std::size_t>(std::max(longest, 0.0) * cx.sample_rate);
  cx.noises.reserve(count);
  cx.spare.reserve(count);
  while (cx.spare.size() < count) {
    cx.spare.emplace_back();
    cx.spare.back().reserve(len + 1024 + 2);  // a block's offset, the noise and its last sample
  }
  cx.raw.reserve(len + 1);
  cx.heard.reserve(len + 1);
  cx.spectrum.reserve(squeak_fft_size(len + 1));
}

Noise take_noise(NoiseContext& cx) {
  Noise noise;
  // Stealing happens only when spare was reserved. The oldest queued noise, at the front, loses
  // its buffer and leaves the queue, and that buffer goes straight out below.
  if (cx.spare.empty() && cx.spare.capacity() > 0 && !cx.noises.empty()) {
    cx.spare.push_back(std::move(cx.noises.front().samples));
    cx.noises.erase(cx.noises.begin());
  }
  if (!cx.spare.empty()) {
    noise.samples = std::move(cx.spare.back());
    cx.spare.pop_back();
    noise.samples.clear();
  }
  return noise;
}

void drop_finished(NoiseContext& cx, std::vector<Noise>& noises) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < noises.size(); ++r) {
    if (noises[r].pos >= noises[r].samples.size()) {
      // A buffer goes back only while spare is within its capacity, so this push_back never
      // reallocates; otherwise it is freed with its Noise.
      if (cx.spare.size() < cx.spare.capacity()) cx.spare.push_back(std::move(noises[r].samples));
    } else {
      if (w != r) noises[w] = std::move(noises[r]);
      ++w;
    }
  }
  noises.erase(noises.begin() + static_cast<std::ptrdiff_t>(w), noises.end());
}

void click(NoiseContext& cx, double a, double d, bool differentiate) {
  const double sr = cx.sample_rate;
  const std::size_t m = verra::sat_cast<std::size_t>(d * sr);
  // Multiplying by k each sample scales the amplitude by exp(−DECAY_60DB) after d·sr samples. m +
  // 1 samples are made.
  const double k = std::exp(-verra::DECAY_60DB / (d * sr));
  Noise noise = take_noise(cx);
  noise.samples.assign(cx.now, 0.0f);
  noise.samples.reserve(cx.now + m + 1);
  // The shared generator state is copied in and written back afterwards, so successive noises
  // continue one sequence.
  verra::SplitMix64 g(cx.noise_rng);
  double prev = 0.0;
  for (std::size_t j = 0; j <= m; ++j) {
    const double x = a * g.near_normal();
    noise.samples.push_back(static_cast<float>(differentiate ? (x - prev) * 0.7 : x));
    prev = x;
    a *= k;
  }
  cx.noise_rng = g.state();
  cx.noises.push_back(std::move(noise));
}

void squeak(NoiseContext& cx, std::size_t string, double from, double to, double c, bool whole) {
  const pluck::Setup& setup = *cx.setup;
  const pluck::Strings& strings = setup.strings;
  // Nothing is queued when finger_noise is not above 0 (NaN included), the finger does not move,
  // or the string is not among the first strings.wound ones.
  if (!(cx.finger_noise > 0.0) || from == to || string >= strings.wound ||
      string >= strings.open.size())
    return;
  const double sr = cx.sample_rate;
  // Fret f lies scale·(1 − 2^(−f/12)) from the nut: fret 12 gives half the scale, so a slide from
  // fret 0 to 12 gives D = scale/2.
  const double p1 = (1.0 - std::exp2(-std::max(from, 0.0) / 12.0)) * strings.scale;
  const double p2 = (1.0 - std::exp2(-std::max(to, 0.0) / 12.0)) * strings.scale;
  const double D = std::fabs(p2 - p1);
  // An open note of 50 or more gives 2.2e-4, and 28 or less gives 4.2e-4.
  const double w = 2.2e-4 + 2e-4 * std::clamp((50.0 - strings.open[string]) / 22.0, 0.0, 1.0);

  const std::size_t N = verra::sat_cast<std::size_t>(c * sr);
  const std::size_t s0 = whole ? 0 : N / 2;
  const std::size_t len = N > s0 ? N - s0 : 0;

  Noise noise = take_noise(cx);
  noise.samples.assign(cx.now, 0.0f);
  if (len > 0) {
    // The winding's impulse train, differenced and smoothed at 6 kHz.
    std::vector<double>& raw = cx.raw;  // each value rounded to 32 bits
    raw.assign(len, 0.0);
    // v = V·x²(1 − x)² averages V/30 over x from 0 to 1, so V = 30·D/c covers D in c seconds and
    // peaks at V/16 mid-way.
    const double V = 30.0 * D / std::max(c, 0.001);
    const double lp = 1.0 - std::exp(-37699.11184307752 / sr);
    verra::SplitMix64 g(cx.noise_rng);
    double phi = 0.0, y = 0.0, i_prev = 0.0;
    for (std::size_t j = 0; j < len; ++j) {
      const double x = static_cast<double>(s0 + j) / static_cast<double>(N);
      const double v = V * (x * x) * ((1.0 - x) * (1.0 - x));
      phi += v / (w * sr);
      double i = 0.0;
      // Each time the travelled distance passes another w, one impulse sounds, 0.7 to 1.3 times
      // v·finger_noise·0.1.
      if (phi >= 1.0) {
        phi -= std::floor(phi);
        i = (0.7 + 0.6 * g.uniform()) * v * cx.finger_noise * 0.1;
      }
      y += ((i - i_prev) - y) * lp;
      i_prev = i;
      raw[j] = static_cast<float>(y);
    }
    cx.noise_rng = g.state();

    std::vector<double>& heard = cx.heard;
    shape_by_pickup_into(setup, raw, sr, cx.spectrum, heard);
    noise.samples.reserve(cx.now + len);
    for (double x : heard) noise.samples.push_back(static_cast<float>(x));
  }
  cx.noises.push_back(std::move(noise));
}

std::vector<double> shape_by_pickup(const pluck::Setup& setup, std::span<const double> in,
                                    double sample_rate) {
  verra::dsp::AlignedVec<verra::dsp::cf64> spectrum;
  std::vector<double> out;
  shape_by_pickup_into(setup, in, sample_rate, spectrum, out);
  return out;
}

void shape_by_pickup_into(const pluck::Setup& setup, std::span<const double> in, double sample_rate,
                          verra::dsp::AlignedVec<verra::dsp::cf64>& spectrum_list,
                          std::vector<double>& out_list) {
  const std::size_t len = in.size();
  // A 1000-sample input gives bit_ceil(5096) = 8192, leaving at least 2048 zeros on each side.
  const std::size_t L = squeak_fft_size(len);
  spectrum_list.assign(L, verra::dsp::cf64(0.0, 0.0));
  verra::dsp::cf64* buf = spectrum_list.data();
  for (std::size_t j = 0; j < len; ++j) buf[kPreRoll + j] = verra::dsp::cf64(in[j], 0.0);
  verra::dsp::fft_c2c(L, buf, buf, false);
  const double m = setup.pickup_mix;
  const double Ld = static_cast<double>(L);
  // Bins k and L − k share a frequency.
  for (std::size_t k = 0; k <= L / 2; ++k) {
    double f;
    if (setup.piezo) {
      f = (m + (1.0 - m)) / Ld;
    } else {
      const double g = setup.pickup_gain(static_cast<double>(k) * sample_rate / Ld);
      // The mix m blends the pickup gain at the bin's frequency, times 1/√2, with the dry signal;
      // m = 0 leaves the input unchanged.
      f = (g * 0.7071067811865476 * m + (1.0 - m)) / Ld;
    }
    buf[k] *= f;
    // Bins 0 and L/2 have no partner. Scaling each pair alike keeps the result real, and only the
    // real part is read below.
    if (k != 0 && k != L / 2) buf[L - k] *= f;
  }
  verra::dsp::fft_c2c(L, buf, buf, true);

  // A raised-cosine fade-in over 5 ms.
  const double R = std::max(0.005 * sample_rate, 1.0);
  out_list.assign(len, 0.0);
  double* out = out_list.data();
  for (std::size_t j = 0; j < len; ++j) {
    // At 48 kHz R is 240: sample 120 gives x = 0.5 and a fade of 0.5.
    const double x = static_cast<double>(j) / R;
    const double fade = x >= 1.0 ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * x);  // cos π = −1
    out[j] = fade * buf[kPreRoll + j].real();
  }
}

void prepare_squeaks(double sample_rate, double longest) {
  const std::size_t most =
      squeak_fft_size(verra::sat_cast<std::size_t>(std::max(longest, 0.0) * sample_rate));
  // Every power of two from squeak_fft_size(1) = 8192 up to the longest squeak's size is planned,
  // because a squeak's transform size follows its length.
  for (std::size_t n = squeak_fft_size(1); n <= most; n *= 2)
    verra::dsp::fft_prepare(n, verra::dsp::FFT_COMPLEX_F64 | verra::dsp::FFT_ALIGNED_IN_PLACE);
}

}  // namespace fretverra_core::stream::strings
