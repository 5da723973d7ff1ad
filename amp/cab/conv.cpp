/*
 * Plays an impulse response through a uniformly partitioned convolution with no added latency. The
 * constructor reverses the first taps into head, takes the spectrum of each further 64-tap
 * partition with fft, and builds the twiddle and bit-reversal tables that fft reuses. Each run
 * call adds a direct sum over hist to the block part read from outbuf. Every 64th call transforms
 * the last 128 inputs, pushes that frame into the delay line fdl, sums its products with parts,
 * and inverse-transforms the result into outbuf for the next 64 calls. re and im are scratch
 * shared by the constructor and run.
 */
#include "amp/cab/conv.h"

#include "amp/radix2.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tubeverra::conv {

Convolver::Convolver(std::span<const double> response) {
  const std::size_t len = response.size();
  const std::size_t nhead = std::min<std::size_t>(len, BLOCK);
  // The reverse iterators skip the last len - nhead taps, so head holds taps nhead-1 down to 0,
  // and run pairs head[0] with the oldest input in its window.
  head.assign(response.rbegin() + static_cast<std::ptrdiff_t>(len - nhead), response.rend());

  // Only e^(-2πik/128) for k < 64 is built, since no butterfly uses a larger index.
  for (std::size_t k = 0; k < BLOCK; ++k) {
    const double a = 2.0 * M_PI * static_cast<double>(k) / static_cast<double>(FFT_N);
    tw[k] = {std::cos(a), -std::sin(a)};
  }
  // Each index has its 7 bits reversed (128 = 2^7), so 1 maps to 64.
  for (std::size_t i = 0; i < FFT_N; ++i) {
    std::size_t r = 0;
    for (std::size_t b = 0; b < 7; ++b)
      if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (6 - b);
    rev[i] = static_cast<uint8_t>(r);
  }

  // This is the ceiling of (len - 64) / 64. A 200-tap response gives 199 / 64 = 3 partitions,
  // starting at taps 64, 128 and 192, and the last one holds 8 taps.
  const std::size_t p = len > BLOCK ? (len - BLOCK + BLOCK - 1) / BLOCK : 0;
  parts.resize(p);
  for (std::size_t j = 0; j < p; ++j) {
    re.fill(0.0);
    im.fill(0.0);
    const std::size_t start = BLOCK + BLOCK * j;
    const std::size_t end = std::min(len, start + BLOCK);
    // Each partition fills only the first half of re, so its product with a 128-sample frame is an
    // overlap-save convolution; bins 0 to 64 suffice for a real signal.
    for (std::size_t i = start; i < end; ++i) re[i - start] = response[i];
    fft(false);
    for (std::size_t b = 0; b < BINS; ++b) parts[j][b] = {re[b], im[b]};
  }
  // There is one frame slot per partition, and always at least one slot.
  fdl.assign(std::max<std::size_t>(p, 1), Spectrum{});
  re.fill(0.0);
  im.fill(0.0);
}

void Convolver::fft(bool inverse) {
  for (std::size_t i = 0; i < FFT_N; ++i) {
    const std::size_t j = rev[i];
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  // The inverse flips the twiddles' imaginary sign, giving e^(+2πik/128).
  const double sign = inverse ? -1.0 : 1.0;
  // The first stage's butterflies have the twiddle 1; every later stage runs its butterflies two
  // at a time (k and k + 1) in SSE2 registers, each lane computing as radix2_butterfly does.
  for (std::size_t s = 0; s < FFT_N; s += 2) {
    radix2_butterfly(re.data(), im.data(), s, s + 1, tw[0].real(), sign * tw[0].imag());
  }
  using Pair = double __attribute__((vector_size(16)));
  const auto load = [](const double* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const auto store = [](double* p, Pair v) { std::memcpy(p, &v, sizeof v); };
  for (std::size_t span = 4; span <= FFT_N; span *= 2) {
    const std::size_t half = span / 2;
    const std::size_t step = FFT_N / span;
    // From span 4 on, half is at least 2, so lanes k and k + 1 both exist. Twiddles are taken
    // every step entries, so span 8 uses tw[0], tw[16], tw[32] and tw[48].
    for (std::size_t k = 0; k < half; k += 2) {
      const Pair wr = {tw[k * step].real(), tw[(k + 1) * step].real()};
      const Pair wi = {sign * tw[k * step].imag(), sign * tw[(k + 1) * step].imag()};
      for (std::size_t s = 0; s < FFT_N; s += span) {
        double* ra = re.data() + s + k;
        double* ia = im.data() + s + k;
        const Pair rb = load(ra + half), ib = load(ia + half);
        const Pair tr = rb * wr - ib * wi;
        const Pair ti = rb * wi + ib * wr;
        const Pair a_re = load(ra), a_im = load(ia);
        store(ra + half, a_re - tr);
        store(ia + half, a_im - ti);
        store(ra, a_re + tr);
        store(ia, a_im + ti);
      }
    }
  }
  // Only re is scaled because run reads only re after the inverse.
  if (inverse) {
    const double scale = 1.0 / static_cast<double>(FFT_N);
    for (double& v : re) v *= scale;
  }
}

double Convolver::run(double x) {
  // Direct part over the last 64 inputs, oldest first, ending with x.
  hist[head_pos] = x;
  // Writing each sample at head_pos and at head_pos + 64 makes hist[head_pos .. head_pos + 63],
  // after the increment, a contiguous window from the oldest input to x. For example, head_pos 63
  // writes hist[63] and hist[127], and the window becomes hist[0..63].
  hist[head_pos + BLOCK] = x;
  head_pos = (head_pos + 1) % BLOCK;
  const std::size_t n = head.size();
  const double* h = head.data();
  // A head shorter than 64 taps (a response under 64 taps) still ends its window at x.
  const double* w = hist.data() + head_pos + (BLOCK - n);
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += h[i] * w[i];
    s1 += h[i + 1] * w[i + 1];
    s2 += h[i + 2] * w[i + 2];
    s3 += h[i + 3] * w[i + 3];
  }
  for (; i < n; ++i) s0 += h[i] * w[i];
  const double direct = (s0 + s1) + (s2 + s3);

  // Block part: computed when the previous block completed.
  const double tail = outbuf[pos];
  inbuf[BLOCK + pos] = x;
  ++pos;
  if (pos == BLOCK) {
    const std::size_t p = parts.size();
    if (p > 0) {
      re = inbuf;
      im.fill(0.0);
      fft(false);
      // Moves one slot back with wrap-around, overwriting the oldest frame, so fdl[(fdl_pos + j) %
      // p] is the frame j blocks old.
      fdl_pos = (fdl_pos + p - 1) % p;
      Spectrum& frame = fdl[fdl_pos];
      for (std::size_t b = 0; b < BINS; ++b) frame[b] = {re[b], im[b]};
      acc.fill({0.0, 0.0});
      for (std::size_t j = 0; j < p; ++j) {
        const Spectrum& f = fdl[(fdl_pos + j) % p];
        const Spectrum& g = parts[j];
        for (std::size_t b = 0; b < BINS; ++b) {
          const double fr = f[b].real(), fi = f[b].imag();
          const double gr = g[b].real(), gi = g[b].imag();
          acc[b] = {acc[b].real() + (fr * gr - fi * gi), acc[b].imag() + (fr * gi + fi * gr)};
        }
      }
      for (std::size_t b = 0; b < BINS; ++b) {
        re[b] = acc[b].real();
        im[b] = acc[b].imag();
      }
      // Mirroring bins 1 to 63 as conjugates rebuilds the Hermitian spectrum of a real signal;
      // bins 0 and 64 are their own mirrors.
      for (std::size_t b = 1; b < BLOCK; ++b) {
        re[FFT_N - b] = acc[b].real();
        im[FFT_N - b] = -acc[b].imag();
      }
      fft(true);
      // Overlap-save keeps the second half, because the first 64 results contain the circular
      // wrap-around.
      for (std::size_t b = 0; b < BLOCK; ++b) outbuf[b] = re[BLOCK + b];
    }
    // The current block becomes the older half of the next frame.
    for (std::size_t b = 0; b < BLOCK; ++b) inbuf[b] = inbuf[BLOCK + b];
    pos = 0;
  }
  return direct + tail;
}

}  // namespace tubeverra::conv
