// Rendering the attack residual, choosing it for a strike, and the guitar body's thump.
#include "piano/tables/attack.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>

#include "base/convert.h"
#include "base/cpu.h"
#include "base/db.h"
#include "base/random.h"
#include "base/result.h"
#include "dsp/fft.h"
#include "piano/model/guitar_body.h"
#include "piano/model/knobs.h"

namespace ivorykit::residual {

namespace {

using cf64 = verra::dsp::cf64;
constexpr double TAU = 2.0 * std::numbers::pi;
constexpr std::size_t FRAME = 512, HOP = 128, BINS = FRAME / 2 + 1;
constexpr std::size_t PHASES = 4096;
constexpr double LN10_OVER_20 = 0.11512925464970229;  // ln 10 / 20: dB to an amplitude factor

// A frame's phase draws: each number of a SplitMix64 stream gives five table indices, its top
// 60 bits in 12-bit fields from the highest down. The bins go in blocks of 20 that take four
// numbers: bin 20·b + 4·f + l takes field f of the block's number l, so four neighbouring bins
// take one field of four numbers (one AVX2 register of them).
constexpr std::size_t LANES = 4, FIELDS = 5, BLOCK = LANES * FIELDS;
constexpr std::size_t BLOCKS = (BINS + BLOCK - 1) / BLOCK;
constexpr std::size_t PADDED = BLOCKS * BLOCK;          // bins a frame's blocks may write
constexpr std::uint64_t GAMMA = 0x9e3779b97f4a7c15ULL;  // SplitMix64's step

constexpr std::uint64_t field_of(std::uint64_t x, std::size_t f) {
  return (x >> (52 - 12 * f)) & (PHASES - 1);
}

// The table index of bin k among a frame's draws d.
std::uint64_t index_of(const std::uint64_t* d, std::size_t k) {
  const std::size_t b = k / BLOCK, r = k % BLOCK;
  return field_of(d[LANES * b + r % LANES], r / LANES);
}

// The unit complex numbers e^(i·2πk/4096) as single-precision (re, im) pairs, each divided by
// its magnitude before rounding, built once per process. The quadrants are exact rotations of
// the first one, so opposite entries cancel exactly.
struct PhaseTable {
  alignas(64) std::array<float, 2 * PHASES> unit;
};

const PhaseTable& phase_table() {
  static const PhaseTable t = [] {
    PhaseTable p{};
    constexpr std::size_t Q = PHASES / 4;
    for (std::size_t k = 0; k < Q; ++k) {
      const double a = TAU * double(k) / double(PHASES);
      const double re = std::cos(a), im = std::sin(a);
      const double m = std::max(std::sqrt(re * re + im * im), 1e-9);
      const float c = float(re / m), s = float(im / m);
      const std::array<std::array<float, 2>, 4> quads{{{c, s}, {-s, c}, {-c, -s}, {s, -c}}};
      for (std::size_t q = 0; q < 4; ++q) {
        p.unit[2 * (k + q * Q)] = quads[q][0];
        p.unit[2 * (k + q * Q) + 1] = quads[q][1];
      }
    }
    return p;
  }();
  return t;
}

// The next n numbers of the stream at state st (advanced past them).
void draw_portable(std::uint64_t& st, std::uint64_t* out, std::size_t n) {
  verra::SplitMix64 g(st);
  for (std::size_t i = 0; i < n; ++i) out[i] = g.next_u64();
  st = g.state();
}

// x · c (mod 2^64) in each lane, from 32-bit products; c_hi holds c's upper halves.
__attribute__((target("avx2"))) inline __m256i mul64(__m256i x, __m256i c, __m256i c_hi) {
  const __m256i lo = _mm256_mul_epu32(x, c);
  const __m256i cross =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), c), _mm256_mul_epu32(x, c_hi));
  return _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
}

// The same numbers four at a time: the stream's numbers at consecutive states are independent.
__attribute__((target("avx2"))) void draw_avx2(std::uint64_t& st, std::uint64_t* out,
                                               std::size_t n) {
  constexpr std::uint64_t M1 = 0xbf58476d1ce4e5b9ULL, M2 = 0x94d049bb133111ebULL;
  const __m256i m1 = _mm256_set1_epi64x(std::int64_t(M1)),
                m1_hi = _mm256_set1_epi64x(std::int64_t(M1 >> 32));
  const __m256i m2 = _mm256_set1_epi64x(std::int64_t(M2)),
                m2_hi = _mm256_set1_epi64x(std::int64_t(M2 >> 32));
  const __m256i step = _mm256_set1_epi64x(std::int64_t(4 * GAMMA));
  __m256i z0 = _mm256_set_epi64x(std::int64_t(st + 4 * GAMMA), std::int64_t(st + 3 * GAMMA),
                                 std::int64_t(st + 2 * GAMMA), std::int64_t(st + GAMMA));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256i z = mul64(_mm256_xor_si256(z0, _mm256_srli_epi64(z0, 30)), m1, m1_hi);
    z = mul64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), m2, m2_hi);
    z = _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), z);
    z0 = _mm256_add_epi64(z0, step);
  }
  // Clean upper halves before the plain SSE code that follows (else each of its instructions
  // may wait on them).
  _mm256_zeroupper();
  st += GAMMA * std::uint64_t(i);
  draw_portable(st, out + i, n - i);
}

// Both channels' spectra as one complex spectrum Z = X + i·Y over all 512 bins, so one complex
// inverse transform gives the left channel as its real part and the right one as its
// imaginary part. X and Y hold the bins 0..256 of real signals (the imaginary parts of bins 0
// and 256 taken as 0); bin 512 − k is the conjugate of bin k.
void combine_bins(float* Z, const float* X, const float* Y, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    const float xr = X[2 * k], xi = X[2 * k + 1], yr = Y[2 * k], yi = Y[2 * k + 1];
    if (k == 0 || k == BINS - 1) {
      Z[2 * k] = xr;
      Z[2 * k + 1] = yr;
      continue;
    }
    Z[2 * k] = xr - yi;
    Z[2 * k + 1] = xi + yr;
    Z[2 * (FRAME - k)] = xr + yi;
    Z[2 * (FRAME - k) + 1] = yr - xi;
  }
}

// The same for bins k..k+3 (1 ≤ k, k + 3 ≤ 255) given as registers x and y, the mirrored bins
// stored in reverse order.
__attribute__((target("avx2"))) inline void combine4_avx2(float* Z, std::size_t k, __m256 x,
                                                          __m256 y) {
  const __m256 conj = _mm256_setr_ps(0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f);
  const __m256 ys = _mm256_permute_ps(y, 0xB1);                // (im, re) pairs
  _mm256_storeu_ps(Z + 2 * k, _mm256_addsub_ps(x, ys));        // xr − yi, xi + yr
  const __m256 m = _mm256_add_ps(ys, _mm256_xor_ps(x, conj));  // yi + xr, yr − xi
  _mm256_storeu_ps(Z + 2 * (FRAME - k - 3),
                   _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(m), 0x1B)));
}

// What one frame's spectra are made from: the bins' amplitudes and the frame's draws of the
// two streams. X gets A·z1 for every bin of the frame's blocks; Y (none for a mono rendering)
// gets the right value of a bin at the full width sp: A·z2 when sp is 1 (inv none), else
// A·inv[(i2 − i1) mod 4096]·(sp·z2 + (1 − sp)·z1), the kept reciprocal magnitude of that sum.
// Values are (re, im) pairs of single-precision products; the AVX2 form makes the same
// products in the same order, four bins at a time.
struct FrameFill {
  const float* table;
  const float* amp;           // per band + 1 (amp[0] = 0 for the bins in no band)
  const std::int32_t* slot;   // per bin: its index into amp
  const std::int32_t* group;  // per four bins from bin 0: their common index into amp, or -1
  const std::uint64_t* d1;
  const std::uint64_t* d2;
  std::size_t blocks;
  float* X;
  float* Y;
  const float* inv;
  float sp, sp1;  // sp and 1 − sp
  // The AVX2 form writes the bins from fuse_from up to fuse_end (groups of four within
  // 4..255) straight into the combined spectrum Z, not into X and Y.
  float* Z = nullptr;
  std::size_t fuse_from = 0, fuse_end = 0;
};

void fill_portable(const FrameFill& fill) {
  const FrameFill F = fill;  // kept in registers: the stores below cannot touch it
  for (std::size_t b = 0; b < F.blocks; ++b)
    for (std::size_t f = 0; f < FIELDS; ++f)
      for (std::size_t l = 0; l < LANES; ++l) {
        const std::size_t k = BLOCK * b + LANES * f + l;
        const std::uint64_t i1 = field_of(F.d1[LANES * b + l], f);
        const float a = F.amp[F.slot[k]];
        const float* z1 = F.table + 2 * i1;
        F.X[2 * k] = a * z1[0];
        F.X[2 * k + 1] = a * z1[1];
        if (!F.Y) continue;
        const std::uint64_t i2 = field_of(F.d2[LANES * b + l], f);
        const float* z2 = F.table + 2 * i2;
        if (!F.inv) {
          F.Y[2 * k] = a * z2[0];
          F.Y[2 * k + 1] = a * z2[1];
          continue;
        }
        const float g = a * F.inv[(i2 - i1) & (PHASES - 1)];
        F.Y[2 * k] = g * (F.sp * z2[0] + F.sp1 * z1[0]);
        F.Y[2 * k + 1] = g * (F.sp * z2[1] + F.sp1 * z1[1]);
      }
}

// Four table entries as one register of (re, im) pairs.
__attribute__((target("avx2"))) inline __m256 entries(const double* table, std::uint64_t i0,
                                                      std::uint64_t i1, std::uint64_t i2,
                                                      std::uint64_t i3) {
  const __m128d lo = _mm_loadh_pd(_mm_load_sd(table + i0), table + i1);
  const __m128d hi = _mm_loadh_pd(_mm_load_sd(table + i2), table + i3);
  return _mm256_castpd_ps(_mm256_set_m128d(hi, lo));
}

// Bins k..k+3 of both channels: into Z when fused, else into X and Y.
__attribute__((target("avx2"))) inline void put4_avx2(const FrameFill& F, std::size_t k, bool fused,
                                                      __m256 x, __m256 y) {
  if (fused) {
    combine4_avx2(F.Z, k, x, y);
  } else {
    _mm256_storeu_ps(F.X + 2 * k, x);
    _mm256_storeu_ps(F.Y + 2 * k, y);
  }
}

__attribute__((target("avx2"))) void fill_avx2(const FrameFill& fill) {
  const FrameFill F = fill;
  const __m256i mask = _mm256_set1_epi64x(PHASES - 1);
  const __m256i twice = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const auto* table = reinterpret_cast<const double*>(F.table);  // one (re, im) pair each
  const __m256 sp = _mm256_set1_ps(F.sp), sp1 = _mm256_set1_ps(F.sp1);
  for (std::size_t b = 0; b < F.blocks; ++b) {
    const std::uint64_t* d1 = F.d1 + LANES * b;
    const std::uint64_t* d2 = F.d2 + LANES * b;
    for (std::size_t f = 0; f < FIELDS; ++f) {
      const std::size_t k = BLOCK * b + LANES * f;
      const unsigned shift = unsigned(52 - 12 * f);
      auto at = [&](const std::uint64_t* d, std::size_t l) {
        return (d[l] >> shift) & (PHASES - 1);
      };
      // The four bins' amplitude: one band's for most groups, else each bin's own.
      const std::int32_t g = F.group[k / LANES];
      const __m256 a =
          g >= 0
              ? _mm256_set1_ps(F.amp[g])
              : _mm256_permutevar8x32_ps(
                    _mm256_castps128_ps256(_mm_setr_ps(F.amp[F.slot[k]], F.amp[F.slot[k + 1]],
                                                       F.amp[F.slot[k + 2]], F.amp[F.slot[k + 3]])),
                    twice);
      const __m256 z1 = entries(table, at(d1, 0), at(d1, 1), at(d1, 2), at(d1, 3));
      const __m256 x = _mm256_mul_ps(a, z1);
      if (!F.Y) {
        _mm256_storeu_ps(F.X + 2 * k, x);
        continue;
      }
      const bool fused = F.Z && k >= F.fuse_from && k < F.fuse_end;
      const __m256 z2 = entries(table, at(d2, 0), at(d2, 1), at(d2, 2), at(d2, 3));
      if (!F.inv) {
        put4_avx2(F, k, fused, x, _mm256_mul_ps(a, z2));
        continue;
      }
      const __m256i i1 = _mm256_and_si256(
          _mm256_srli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d1)), int(shift)),
          mask);
      const __m256i i2 = _mm256_and_si256(
          _mm256_srli_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d2)), int(shift)),
          mask);
      const __m256i diff = _mm256_and_si256(_mm256_sub_epi64(i2, i1), mask);
      const __m256 inv = _mm256_permutevar8x32_ps(
          _mm256_castps128_ps256(_mm256_i64gather_ps(F.inv, diff, 4)), twice);
      const __m256 gz = _mm256_mul_ps(a, inv);
      const __m256 z = _mm256_add_ps(_mm256_mul_ps(sp, z2), _mm256_mul_ps(sp1, z1));
      put4_avx2(F, k, fused, x, _mm256_mul_ps(gz, z));
    }
  }
  _mm256_zeroupper();
}

// out += in · h over n samples (the three never overlap).
// Four lanes at a time with SSE (part of every x86-64), the same roundings as one at a time.
void add_windowed(float* out, const float* in, const float* h, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4)
    _mm_storeu_ps(out + i, _mm_add_ps(_mm_loadu_ps(out + i),
                                      _mm_mul_ps(_mm_loadu_ps(in + i), _mm_loadu_ps(h + i))));
  for (; i < n; ++i) out[i] += in[i] * h[i];
}

// The same eight lanes at a time (a product and a sum each, no fused step).
__attribute__((target("avx2"))) void add_windowed_avx2(float* out, const float* in, const float* h,
                                                       std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    _mm256_storeu_ps(out + i,
                     _mm256_add_ps(_mm256_loadu_ps(out + i),
                                   _mm256_mul_ps(_mm256_loadu_ps(in + i), _mm256_loadu_ps(h + i))));
  _mm256_zeroupper();
  add_windowed(out + i, in + i, h + i, n - i);
}

// left += re(z) · h and right += im(z) · h over n samples of the complex frame z.
void add_windowed_pair(float* left, float* right, const float* z, const float* h, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    left[i] += z[2 * i] * h[i];
    right[i] += z[2 * i + 1] * h[i];
  }
}

__attribute__((target("avx2"))) void add_windowed_pair_avx2(float* left, float* right,
                                                            const float* z, const float* h,
                                                            std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256 a = _mm256_loadu_ps(z + 2 * i), b = _mm256_loadu_ps(z + 2 * i + 8);
    // Lanes (0 1 4 5 | 2 3 6 7) of the real and imaginary parts, put in order.
    const __m256 re = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0x88)), 0xD8));
    const __m256 im = _mm256_castpd_ps(
        _mm256_permute4x64_pd(_mm256_castps_pd(_mm256_shuffle_ps(a, b, 0xDD)), 0xD8));
    const __m256 w = _mm256_loadu_ps(h + i);
    _mm256_storeu_ps(left + i, _mm256_add_ps(_mm256_loadu_ps(left + i), _mm256_mul_ps(re, w)));
    _mm256_storeu_ps(right + i, _mm256_add_ps(_mm256_loadu_ps(right + i), _mm256_mul_ps(im, w)));
  }
  _mm256_zeroupper();
  add_windowed_pair(left + i, right + i, z + 2 * i, h + i, n - i);
}

// The Hann window of a frame.
const std::array<float, FRAME>& hann_window() {
  static const std::array<float, FRAME> window = [] {
    std::array<float, FRAME> h{};
    for (std::size_t n = 0; n < FRAME; ++n)
      h[n] = float(0.5 - 0.5 * std::cos(TAU * double(n) / double(FRAME)));
    return h;
  }();
  return window;
}

}  // namespace

// What a rendering derives from its band edges, rate and stereo spread alone: each band's bin
// count and side of 500 Hz, each bin's stereo width and band, the blocks of bins a
// frame draws for, and the reciprocal magnitudes of the full-width bins' right values.
struct AttackLayout {
  std::array<double, BANDS + 1> edges{};
  double fs = 0.0, sp = 0.0;
  bool valid = false;
  std::array<std::size_t, BANDS> count{};
  std::array<double, BANDS> spread{};  // 3·√count: a band's noise spread over its bins
  std::array<bool, BANDS> low{};
  std::array<double, BINS> width{};
  std::size_t full_from = BINS;                      // every bin from here up has the full width sp
  std::size_t blocks = 0;                            // blocks of bins up to the last one in a band
  std::array<std::int32_t, PADDED> slot{};           // per bin: its band + 1, 0 for none
  std::array<std::int32_t, PADDED / LANES> group{};  // per four bins: their common slot, or -1
  std::vector<float> inv_full;
};

namespace {

// The layout of a rendering. The last one made is kept per thread, so strikes of one engine (one
// table, rate and spread) derive it once; a stream keeps the one it was made with.
std::shared_ptr<const AttackLayout> layout_of(std::span<const double> edges, double fs,
                                              double sp) {
  thread_local std::shared_ptr<const AttackLayout> kept;
  if (kept && kept->valid && kept->fs == fs && kept->sp == sp &&
      std::equal(edges.begin(), edges.end(), kept->edges.begin()))
    return kept;
  auto made = std::make_shared<AttackLayout>();
  AttackLayout& lay = *made;
  std::copy(edges.begin(), edges.end(), lay.edges.begin());
  lay.fs = fs;
  lay.sp = sp;
  std::array<int, BINS> band_of{};
  lay.count.fill(0);
  std::size_t top = 0;  // one past the last bin in a band
  for (std::size_t s = 0; s < BINS; ++s) {
    const double f = double(s) * fs / double(FRAME);
    band_of[s] = -1;
    if (s >= 1)
      for (std::size_t b = 0; b < BANDS; ++b)
        if (edges[b] <= f && f < edges[b + 1]) {
          band_of[s] = int(b);
          ++lay.count[b];
          top = s + 1;
          break;
        }
    const double y = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
    lay.width[s] = sp * (0.35 + 0.65 * (y * y * (3.0 - 2.0 * y)));
  }
  lay.blocks = (top + BLOCK - 1) / BLOCK;
  lay.slot.fill(0);
  for (std::size_t s = 0; s < BINS; ++s) lay.slot[s] = band_of[s] + 1;
  for (std::size_t g = 0; g < PADDED / LANES; ++g) {
    const std::int32_t* s = lay.slot.data() + LANES * g;
    lay.group[g] = std::all_of(s, s + LANES, [&](std::int32_t x) { return x == s[0]; }) ? s[0] : -1;
  }
  lay.full_from = BINS;
  while (lay.full_from > 0 && lay.width[lay.full_from - 1] == sp) --lay.full_from;
  for (std::size_t b = 0; b < BANDS; ++b) {
    lay.low[b] = std::sqrt(edges[b] * edges[b + 1]) < 500.0;
    lay.spread[b] = 3.0 * std::sqrt(double(lay.count[b]));
  }
  // Most bins (those from 290 Hz up) have the full width sp. The magnitude of their right value
  // before normalising, |sp·z2 + (1 − sp)·z1|, depends only on the angle between the two drawn
  // phases: its reciprocal is kept per table step so those bins need no root or division.
  lay.inv_full.clear();
  if (sp > 0.0 && sp != 1.0) {
    lay.inv_full.resize(PHASES);
    for (std::size_t d = 0; d < PHASES; ++d) {
      const double a = TAU * double(d) / double(PHASES);
      const double zr = sp * std::cos(a) + (1.0 - sp), zi = sp * std::sin(a);
      lay.inv_full[d] = float(1.0 / std::max(std::sqrt(zr * zr + zi * zi), 1e-9));
    }
  }
  lay.valid = true;
  kept = std::move(made);
  return kept;
}

}  // namespace



namespace {

// The last samples' fade: sample n of buf (from `from` up to `to`) times (N − 1 − n) / ramp.
void fade(float* buf, std::size_t from, std::size_t to, std::size_t N, double ramp) {
  for (std::size_t n = from; n < to; ++n)
    buf[n] = float(double(buf[n]) * (double(N - 1 - n) / ramp));
}

// The same four samples at a time (the same quotients, products and roundings).
__attribute__((target("avx2"))) void fade_avx2(float* buf, std::size_t from, std::size_t to,
                                               std::size_t N, double ramp) {
  const __m256d r = _mm256_set1_pd(ramp), down = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
  std::size_t n = from;
  for (; n + 4 <= to; n += 4) {
    const __m256d i = _mm256_sub_pd(_mm256_set1_pd(double(N - 1 - n)), down);
    const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(buf + n));
    _mm_storeu_ps(buf + n, _mm256_cvtpd_ps(_mm256_mul_pd(x, _mm256_div_pd(i, r))));
  }
  _mm256_zeroupper();
  fade(buf, n, to, N, ramp);
}

// A thread's buffers for the frames of a rendering, kept between renderings (their contents
// are not: each rendering clears what it reads).
struct Scratch {
  verra::dsp::AlignedVec<float> X, Y, Z, frame;
  Scratch() : X(2 * PADDED), Y(2 * PADDED), Z(4 * FRAME), frame(FRAME) {}
};

using BodyMode = model::GuitarBodyMode;

// Which residual a strike uses and its amount R.
struct Choice {
  const Residual* table = nullptr;
  bool guitar = false;
  double amount = 0.0;
};

Choice choose(const AttackInputs& in) {
  using model::Knob;
  const double residual = model::knob(*in.values, Knob::residual);
  if (in.plucked && in.voicing && (*in.voicing == "nylon" || *in.voicing == "steel")) {
    if (const Residual* t = Residual::guitar(*in.voicing)) return {t, true, residual};
  }
  const double k = double(in.key) - 21.0;
  return {Residual::c5(), false, std::clamp((k - 40.0) / 12.0, 0.0, 1.0) * residual};
}

// The sounding bands' amplitudes at time t (a frame `step` seconds after the last) into
// slot_amp, per band + 1; whether any band sounds.
bool band_levels(std::array<BandTrack, BANDS>& track, std::span<const std::size_t> sounding,
                 double t, double step, std::array<float, BANDS + 1>& slot_amp) {
  bool active = false;
  for (const std::size_t b : sounding) {
    BandTrack& tr = track[b];
    const Level lv = tr.level(t);
    slot_amp[b + 1] = 0.0f;
    if (lv.db <= -100.0) {
      tr.piece = -1;
      continue;
    }
    if (tr.piece != lv.piece) {
      tr.piece = lv.piece;
      tr.factor = std::exp(lv.db * LN10_OVER_20);
      tr.ratio = std::exp(lv.slope * step * LN10_OVER_20);
    } else {
      tr.factor *= tr.ratio;
    }
    const double A = tr.scale * tr.factor;
    slot_amp[b + 1] = float(A);
    active = active || A > 0.0;
  }
  return active;
}

// A mono frame: one real inverse transform of X (which it overwrites), windowed into out.
void mono_frame(float* X, std::size_t used, float* frame, float* out, const float* window,
                std::size_t count, bool avx2) {
  using verra::dsp::cf32;
  // The real transform overwrites its input: the bins past the blocks cleared each time.
  std::fill(X + 2 * used, X + 2 * BINS, 0.0f);
  X[1] = 0.0f;
  X[2 * BINS - 1] = 0.0f;
  verra::dsp::fft_c2r(FRAME, reinterpret_cast<cf32*>(X), frame);
  (avx2 ? add_windowed_avx2 : add_windowed)(out, frame, window, count);
}

// A stereo frame: the right values of the bins below the full width, each by its own width;
// then one complex inverse transform of X + i·Y, windowed into left and right.
void stereo_frame(const FrameFill& fill, const AttackLayout& lay,
                  const std::array<float, BANDS + 1>& slot_amp, std::size_t narrow,
                  std::size_t used, float* Z, float* left, float* right, const float* window,
                  std::size_t count, bool avx2) {
  using verra::dsp::cf32;
  float* X = fill.X;
  float* Y = fill.Y;
  for (std::size_t k = 0; k < narrow; ++k) {
    const float a = slot_amp[std::size_t(lay.slot[k])];
    if (!(a > 0.0f)) continue;
    const float* z1 = fill.table + 2 * index_of(fill.d1, k);
    const float* z2 = fill.table + 2 * index_of(fill.d2, k);
    const double w = lay.width[k];
    const double zr = w * double(z2[0]) + (1.0 - w) * double(z1[0]);
    const double zi = w * double(z2[1]) + (1.0 - w) * double(z1[1]);
    const double g = double(a) / std::max(std::sqrt(zr * zr + zi * zi), 1e-9);
    Y[2 * k] = float(g * zr);
    Y[2 * k + 1] = float(g * zi);
  }
  combine_bins(Z, X, Y, 0, fill.fuse_from);
  combine_bins(Z, X, Y, fill.fuse_end, used);
  // The bins past the blocks are 0, and so are their mirrors: one run about bin 256.
  if (used < BINS) std::fill(Z + 2 * used, Z + 2 * (FRAME - used + 1), 0.0f);
  float* frame = Z + 2 * FRAME;
  verra::dsp::fft_c2c(FRAME, reinterpret_cast<const cf32*>(Z), reinterpret_cast<cf32*>(frame),
                      true);
  (avx2 ? add_windowed_pair_avx2 : add_windowed_pair)(left, right, frame, window, count);
}

}  // namespace

AttackStream::AttackStream(std::span<const double> edges, const Envelopes& envs, double fs,
                           double rms, double ts, double gk, double gn, double sp,
                           std::uint64_t seed)
    : layout_(layout_of(edges, fs, sp)),
      s1_(seed ^ 0x9e3779b931177604ULL),
      s2_(seed ^ 0x9e3779b92e947c16ULL),
      length_(verra::sat_cast<std::size_t>(std::floor(0.4 * fs))),
      ramp_(verra::sat_cast<std::size_t>(std::floor(0.05 * fs))),
      fs_(fs),
      sp_(sp),
      stereo_(sp > 0.0) {
  VERRA_ASSERT(edges.size() == BANDS + 1);
  const AttackLayout& lay = *layout_;
  // The bands that may sound.
  for (std::size_t b = 0; b < BANDS; ++b) {
    const double gain = lay.low[b] ? gk : gn;
    if (!envs[b] || gain <= 0.0 || lay.count[b] == 0) continue;
    track_[b] = BandTrack(*envs[b], ts, gain * rms / lay.spread[b]);
    sounding_[bands_++] = b;
  }
  // Frame j adds to samples [128·j, 128·j + 512): the frames from the length on add nothing.
  frames_ = (length_ + HOP - 1) / HOP;
}

void AttackStream::render_to(std::size_t upto, std::span<float> left, std::span<float> right) {
  upto = std::min(upto, length_);
  if (upto <= finished_) return;
  VERRA_ASSERT(left.size() >= length_ && (!stereo_ || right.size() >= length_));
  const bool avx2 = verra::use_avx2();
  // Every sample below `upto` is final once the frames that start below it have been added.
  const std::size_t frames = std::min(frames_, (upto + HOP - 1) / HOP);
  if (next_frame_ < frames) {
    const AttackLayout& lay = *layout_;
    const std::array<float, FRAME>& window = hann_window();
    const auto draw = avx2 ? draw_avx2 : draw_portable;
    std::array<std::uint64_t, LANES * BLOCKS> draws1{}, draws2{};
    // Spectra and frames in single precision: the result is kept as 32-bit samples. A mono
    // frame is one real inverse transform of X; a stereo one a complex transform of X + i·Y.
    thread_local Scratch scratch;
    float* X = scratch.X.data();
    float* Y = scratch.Y.data();
    float* Z = scratch.Z.data();  // the spectrum, then the frame
    std::fill(X, X + 2 * PADDED, 0.0f);
    std::fill(Y, Y + 2 * PADDED, 0.0f);
    std::array<float, BANDS + 1> slot_amp{};  // per band + 1; 0 for bins in no band
    FrameFill fill{phase_table().unit.data(),
                   slot_amp.data(),
                   lay.slot.data(),
                   lay.group.data(),
                   draws1.data(),
                   draws2.data(),
                   lay.blocks,
                   X,
                   stereo_ ? Y : nullptr,
                   stereo_ && sp_ != 1.0 ? lay.inv_full.data() : nullptr,
                   float(sp_),
                   float(1.0 - sp_)};
    const std::size_t used = std::min(BLOCK * lay.blocks, BINS);  // bins the blocks fill
    const std::size_t narrow = stereo_ ? std::min(lay.full_from, used) : 0;
    if (stereo_ && avx2) {
      // The groups of four bins past the narrow ones, within the blocks, go straight into Z.
      fill.Z = Z;
      fill.fuse_from = std::max<std::size_t>(LANES, (narrow + LANES - 1) / LANES * LANES);
      fill.fuse_end = std::min<std::size_t>(BINS - 1, used) / LANES * LANES;
      fill.fuse_end = std::max(fill.fuse_end, fill.fuse_from);
    }
    const double step = double(HOP) / fs_;
    for (std::size_t j = next_frame_; j < frames; ++j) {
      const double t = (256.0 + 128.0 * double(j)) / fs_;
      if (!band_levels(track_, std::span(sounding_).first(bands_), t, step, slot_amp)) continue;
      draw(s1_, draws1.data(), LANES * lay.blocks);
      if (stereo_) draw(s2_, draws2.data(), LANES * lay.blocks);
      (avx2 ? fill_avx2 : fill_portable)(fill);
      const std::size_t at = HOP * j;
      const std::size_t count = std::min(FRAME, length_ - at);
      if (!stereo_) {
        mono_frame(X, used, scratch.frame.data(), left.data() + at, window.data(), count, avx2);
      } else {
        stereo_frame(fill, lay, slot_amp, narrow, used, Z, left.data() + at, right.data() + at,
                     window.data(), count, avx2);
      }
    }
    next_frame_ = frames;
  }
  // The finished samples: the last 0.05 s fade out, and then the gain.
  const std::size_t from = std::max(finished_, length_ - std::min(length_, ramp_));
  auto finish = [&](std::span<float> buf) {
    if (from < upto) (avx2 ? fade_avx2 : fade)(buf.data(), from, upto, length_, double(ramp_));
    if (gain != 1.0)
      for (std::size_t n = finished_; n < upto; ++n)
        buf[n] = static_cast<float>(static_cast<double>(buf[n]) * gain);
  };
  finish(left);
  if (stereo_) finish(right);
  finished_ = upto;
}

namespace {

// Zeroed lists of a stream's length, taken from `lists` when given.
Rendered zeroed_for(const AttackStream& stream, pool::SpareLists<float>* lists) {
  auto zeros = [&](std::size_t n) {
    return lists != nullptr ? lists->take(n, 0.0f) : std::vector<float>(n, 0.0f);
  };
  Rendered out;
  out.left = zeros(stream.length());
  if (stream.stereo()) out.right = zeros(stream.length());
  return out;
}

}  // namespace

Rendered render_at(std::span<const double> edges, const Envelopes& envs, double fs, double rms,
                   double ts, double gk, double gn, double sp, std::uint64_t seed,
                   pool::SpareLists<float>* lists) {
  AttackStream stream(edges, envs, fs, rms, ts, gk, gn, sp, seed);
  Rendered out = zeroed_for(stream, lists);
  stream.render_to(stream.length(), out.left,
                   out.right ? std::span<float>(*out.right) : std::span<float>());
  return out;
}

std::size_t rendered_room(double fs) {
  return verra::sat_cast<std::size_t>(std::floor(0.4 * fs)) + FRAME;
}

std::size_t tap_length(double tau_s, double fs) {
  return std::max<std::size_t>(verra::sat_cast<std::size_t>(std::floor(8.0 * tau_s * fs)), 64);
}

std::size_t tap_transform_size(double tau_s, double fs) {
  std::size_t s = 256;
  const std::size_t len = tap_length(tau_s, fs);
  while (s < len) s *= 2;
  return s;
}

std::vector<float> render_tap(std::span<const double> edges, const Envelopes& envs, double fs,
                              double rms, double g, double tau_s, std::uint64_t seed,
                              pool::SpareLists<float>* lists) {
  VERRA_ASSERT(edges.size() == BANDS + 1);
  const std::size_t L = tap_length(tau_s, fs);
  const std::size_t S = tap_transform_size(tau_s, fs);
  const double df = fs / double(S);
  verra::dsp::AlignedVec<cf64> spec(S / 2 + 1, cf64(0.0, 0.0));
  verra::SplitMix64 st(seed ^ 0x9e3779b978e37c14ULL);
  for (std::size_t b = 0; b < BANDS; ++b) {
    if (!envs[b]) continue;
    const double lo = std::max(edges[b], 500.0), hi = edges[b + 1];
    if (lo >= hi) continue;
    const std::size_t first =
        std::max<std::size_t>(1, verra::sat_cast<std::size_t>(std::ceil(lo / df)));
    const std::size_t last = std::min(verra::sat_cast<std::size_t>(std::floor(hi / df)), S / 2 - 1);
    if (first > last) continue;
    const double a = g * rms * verra::db_to_gain((*envs[b])[0]) * double(S) /
                     std::sqrt(2.0 * double(last - first + 1));
    for (std::size_t s = first; s <= last; ++s) {
      const double phi = TAU * st.uniform();
      spec[s] = {a * std::cos(phi), a * std::sin(phi)};
    }
  }
  verra::dsp::AlignedVec<double> x(S);
  verra::dsp::fft_c2r(S, spec.data(), x.data());
  std::vector<float> out = lists != nullptr ? lists->take(L, 0.0f) : std::vector<float>(L);
  for (std::size_t i = 0; i < L && i < S; ++i)
    out[i] = float(x[i] / double(S) * std::exp(-double(i) / (fs * tau_s)));
  return out;
}

void plan_transforms(double fs, std::span<const double> pick_tau_ms) {
  verra::dsp::fft_prepare(FRAME);
  for (double tau : pick_tau_ms)
    if (tau > 0.0) verra::dsp::fft_prepare(tap_transform_size(tau / 1000.0, fs));
}

double note_rms(std::span<const model::Partial> partials) {
  double sum = 0.0;
  for (const model::Partial& p : partials) {
    const double r = std::max(p.decay, 1e-6);
    sum += (p.amp * p.amp / 2.0) * (std::exp(-0.1 * r) - std::exp(-r)) / (0.45 * 2.0 * r);
  }
  return std::sqrt(sum);
}

std::vector<model::Partial> body_thump_of(const AttackInputs& in) {
  using model::Knob;
  if (!in.plucked || !in.voicing) return {};
  const std::span<const BodyMode> modes = model::guitar_body(*in.voicing);
  const ThumpTable* table = body_thump(*in.voicing);
  const Choice c = choose(in);
  if (modes.empty() || !table || !c.guitar || c.amount <= 0.0) return {};
  const std::optional<double> D = table->level(in.key, in.velocity);
  if (!D) return {};
  const params::Params& v = *in.values;
  const double air_q = model::knob(v, Knob::air_q), body_q = model::knob(v, Knob::body_q);
  std::vector<double> level(modes.size()), alpha(modes.size());
  double E = 0.0;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    level[i] = modes[i].db + (i == 0 ? model::knob(v, Knob::thump_air) : 0.0);
    const double q = i == 0 && air_q > 0.0 ? air_q : body_q;
    alpha[i] = std::numbers::pi * modes[i].hz / (modes[i].q * q);
    if (modes[i].hz < 0.8 * in.f0) {
      const double x = 0.06 * 2.0 * alpha[i];
      E += 0.5 * std::pow(10.0, level[i] / 10.0) * (1.0 - std::exp(-x)) / x;
    }
  }
  if (!(E > 0.0)) return {};
  const double A = in.rms * verra::db_to_gain(*D) * (model::knob(v, Knob::knock) * c.amount / 0.3) /
                   std::sqrt(E);
  const double vary = model::knob(v, Knob::body_vary);
  verra::SplitMix64 g(in.seed ^ 0x9e3779b9cf9d7c14ULL);
  std::vector<model::Partial> out;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const double lv = level[i] + vary * g.near_normal();
    out.push_back({modes[i].hz, A * verra::db_to_gain(lv), alpha[i], 0.0, -std::numbers::pi / 2.0});
  }
  return out;
}

namespace {

// The measured rendering of a strike: whole, or with `later` given as zeroed lists and the
// stream that fills them.
Rendered measured(std::span<const double> edges, const Envelopes& envs, const AttackInputs& in,
                  double ts, double gk, double gn, double sp, std::shared_ptr<AttackStream>* later) {
  if (later == nullptr)
    return render_at(edges, envs, in.rate, in.rms, ts, gk, gn, sp, in.seed, in.lists);
  auto stream = std::make_shared<AttackStream>(edges, envs, in.rate, in.rms, ts, gk, gn, sp,
                                               in.seed);
  Rendered out = zeroed_for(*stream, in.lists);
  *later = std::move(stream);
  return out;
}

}  // namespace

std::optional<Rendered> attack_residual(const AttackInputs& in, bool thumped,
                                        std::shared_ptr<AttackStream>* later) {
  using model::Knob;
  const Choice c = choose(in);
  if (c.amount <= 0.0 || !c.table) return std::nullopt;
  const params::Params& v = *in.values;
  const double R = c.amount;
  const double knock = model::knob(v, Knob::knock);
  const double noise = model::knob(v, Knob::hammer_noise);
  const double sp = model::knob(v, Knob::stereo_spread);
  const Envelopes envs = c.table->envelopes(in.key, in.velocity);
  if (c.guitar) {
    const double tau_ms = model::knob(v, Knob::pick_tau);
    if (tau_ms > 0.0)
      return Rendered{render_tap(c.table->band_edges_hz, envs, in.rate, in.rms, noise * R / 0.3,
                                 tau_ms / 1000.0, in.seed, in.lists),
                      std::nullopt};
    const double gk = thumped ? 0.0 : 2.754 * R * knock / 0.3;
    return measured(c.table->band_edges_hz, envs, in, model::knob(v, Knob::pick_short), gk,
                    1.972 * R * noise / 0.3, sp, later);
  }
  const double treble = std::clamp((double(in.key) - 60.0) / 12.0, 0.0, 1.0) *
                        std::clamp(model::knob(v, Knob::measured_strike), 0.0, 1.0);
  return measured(c.table->band_edges_hz, envs, in, 1.0, 0.375 * R * knock / 0.3,
                  (1.0 - 0.8 * treble) * R * noise / 0.3, sp, later);
}

}  // namespace ivorykit::residual
