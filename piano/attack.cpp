// Rendering the attack residual, choosing it for a strike, and the guitar body's thump.
#include "piano/attack.h"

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
#include "piano/guitar_body.h"
#include "piano/knobs.h"

namespace ivorykit::residual {

namespace {

using cf64 = verra::dsp::cf64;
constexpr double TAU = 2.0 * std::numbers::pi;
constexpr std::size_t FRAME = 512, HOP = 128, BINS = FRAME / 2 + 1;
constexpr std::size_t PHASES = 4096;
constexpr double LN10_OVER_20 = 0.11512925464970229;  // ln 10 / 20: dB to an amplitude factor

struct PhaseTables {
  std::array<double, 2 * PHASES> phase;  // re, im of each entry
  std::array<double, 2 * PHASES> unit;   // each entry divided by max(its magnitude, 1e-9)
};

// The unit complex numbers e^(i·2πk/4096), and the same divided by their magnitudes (which
// rounding keeps a hair off 1), built once per process.
const PhaseTables& phase_tables() {
  static const PhaseTables t = [] {
    PhaseTables p{};
    for (std::size_t k = 0; k < PHASES; ++k) {
      const double a = TAU * double(k) / double(PHASES);
      const double re = std::cos(a), im = std::sin(a);
      const double m = std::max(std::sqrt(re * re + im * im), 1e-9);
      p.phase[2 * k] = re;
      p.phase[2 * k + 1] = im;
      p.unit[2 * k] = re / m;
      p.unit[2 * k + 1] = im / m;
    }
    return p;
  }();
  return t;
}

// A phase draw: the top 12 bits of a SplitMix64 stream's next number. The streams are kept as
// their states, so a run of draws can be made at once.
constexpr std::uint64_t GAMMA = 0x9e3779b97f4a7c15ULL;  // SplitMix64's step

// The next n table indices of the stream at state st (advanced past them).
void draw_indices_portable(std::uint64_t& st, std::uint64_t* out, std::size_t n) {
  verra::SplitMix64 g(st);
  for (std::size_t i = 0; i < n; ++i) out[i] = g.next_u64() >> 52;
  st += GAMMA * std::uint64_t(n);
}

// x · c (mod 2^64) in each lane, from 32-bit products; c_hi holds c's upper halves.
__attribute__((target("avx2"))) inline __m256i mul64(__m256i x, __m256i c, __m256i c_hi) {
  const __m256i lo = _mm256_mul_epu32(x, c);
  const __m256i cross =
      _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), c), _mm256_mul_epu32(x, c_hi));
  return _mm256_add_epi64(lo, _mm256_slli_epi64(cross, 32));
}

// The same draws four at a time: the stream's numbers at consecutive states are independent.
__attribute__((target("avx2"))) void draw_indices_avx2(std::uint64_t& st, std::uint64_t* out,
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_srli_epi64(z, 52));
    z0 = _mm256_add_epi64(z0, step);
  }
  // Clean upper halves before the plain SSE code that follows (else each of its instructions
  // may wait on them).
  _mm256_zeroupper();
  st += GAMMA * std::uint64_t(i);
  draw_indices_portable(st, out + i, n - i);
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

// Stores a pair of doubles as two floats (rounded as float(x) rounds).
inline void store_pair(float* out, __m128d v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(out), _mm_cvtpd_ps(v));
}

// Bins s < n written as float(A·table entry d[s]) pairs, two bins at a time (the same products
// and roundings as one pair at a time).
__attribute__((target("avx2"))) void scale_bins_avx2(float* out, const double* table,
                                                     const std::uint64_t* d, std::size_t n,
                                                     double A) {
  const __m256d a = _mm256_set1_pd(A);
  std::size_t s = 0;
  for (; s + 2 <= n; s += 2) {
    const __m256d z = _mm256_set_m128d(_mm_loadu_pd(table + 2 * d[s + 1]),
                                       _mm_loadu_pd(table + 2 * d[s]));
    _mm_storeu_ps(out + 2 * s, _mm256_cvtpd_ps(_mm256_mul_pd(a, z)));
  }
  for (; s < n; ++s)
    _mm_storel_pi(reinterpret_cast<__m64*>(out + 2 * s),
                  _mm_cvtpd_ps(_mm_mul_pd(_mm_set1_pd(A), _mm_loadu_pd(table + 2 * d[s]))));
  _mm256_zeroupper();
}

// Level in dB of a band envelope at frame time t.
double level_at(const Envelope& e, double t, double ts) {
  const double L = e[0], tp = e[1] / ts, s1 = e[2] * ts, s2 = e[3] * ts;
  if (t < tp) return L - 30.0 * (1.0 - t / std::max(tp, 1e-4));
  if (t < tp + 0.1) return L + s1 * (t - tp);
  return L + 0.1 * s1 + s2 * (t - tp - 0.1);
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

// Runs of neighbouring bins in the same band (or in none), in bin order.
struct Run {
  std::size_t first, end;
  int band;
};

// What a rendering derives from its band edges, rate and stereo spread alone: each band's bin
// count and side of 500 Hz, each bin's stereo width, the runs of bins, and the reciprocal
// magnitudes of the full-width bins' right values. The last one made is kept per thread, so
// strikes of one engine (one table, rate and spread) derive it once.
struct Layout {
  std::array<double, BANDS + 1> edges{};
  double fs = 0.0, sp = 0.0;
  bool valid = false;
  std::array<std::size_t, BANDS> count{};
  std::array<double, BANDS> spread{};  // 3·√count: a band's noise spread over its bins
  std::array<bool, BANDS> low{};
  std::array<double, BINS> width{};
  std::size_t full_from = BINS;  // every bin from here up has the full width sp
  std::vector<Run> runs;
  std::vector<double> inv_full;
};

const Layout& layout_of(std::span<const double> edges, double fs, double sp) {
  thread_local Layout lay;
  if (lay.valid && lay.fs == fs && lay.sp == sp &&
      std::equal(edges.begin(), edges.end(), lay.edges.begin()))
    return lay;
  lay.valid = false;
  std::copy(edges.begin(), edges.end(), lay.edges.begin());
  lay.fs = fs;
  lay.sp = sp;
  std::array<int, BINS> band_of{};
  lay.count.fill(0);
  for (std::size_t s = 0; s < BINS; ++s) {
    const double f = double(s) * fs / double(FRAME);
    band_of[s] = -1;
    if (s >= 1)
      for (std::size_t b = 0; b < BANDS; ++b)
        if (edges[b] <= f && f < edges[b + 1]) {
          band_of[s] = int(b);
          ++lay.count[b];
          break;
        }
    const double y = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
    lay.width[s] = sp * (0.35 + 0.65 * (y * y * (3.0 - 2.0 * y)));
  }
  lay.full_from = BINS;
  while (lay.full_from > 0 && lay.width[lay.full_from - 1] == sp) --lay.full_from;
  lay.runs.clear();
  lay.runs.reserve(BINS);
  for (std::size_t s = 0; s < BINS; ++s) {
    if (lay.runs.empty() || lay.runs.back().band != band_of[s])
      lay.runs.push_back({s, s + 1, band_of[s]});
    else lay.runs.back().end = s + 1;
  }
  for (std::size_t b = 0; b < BANDS; ++b) {
    lay.low[b] = std::sqrt(edges[b] * edges[b + 1]) < 500.0;
    lay.spread[b] = 3.0 * std::sqrt(double(lay.count[b]));
  }
  // Most bins (those from 290 Hz up) have the full width sp. The magnitude of their right value
  // before normalising, |sp·z2 + (1 − sp)·z1|, depends only on the angle between the two drawn
  // phases: its reciprocal is kept per table step so those bins need no root or division.
  lay.inv_full.clear();
  if (sp > 0.0 && sp != 1.0) {
    const PhaseTables& pt = phase_tables();
    lay.inv_full.resize(PHASES);
    for (std::size_t d = 0; d < PHASES; ++d) {
      const double zr = sp * pt.phase[2 * d] + (1.0 - sp), zi = sp * pt.phase[2 * d + 1];
      lay.inv_full[d] = 1.0 / std::max(std::sqrt(zr * zr + zi * zi), 1e-9);
    }
  }
  lay.valid = true;
  return lay;
}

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

}  // namespace

Rendered render_at(std::span<const double> edges, const Envelopes& envs, double fs, double rms,
                   double ts, double gk, double gn, double sp, std::uint64_t seed) {
  VERRA_ASSERT(edges.size() == BANDS + 1);
  const PhaseTables& pt = phase_tables();
  const std::size_t N = verra::sat_cast<std::size_t>(std::floor(0.4 * fs));
  Rendered out;
  std::vector<float> left(N + FRAME, 0.0f), right;
  const bool stereo = sp > 0.0;
  if (stereo) right.assign(N + FRAME, 0.0f);

  const Layout& lay = layout_of(edges, fs, sp);
  const auto& count = lay.count;
  const auto& width = lay.width;
  const auto& runs = lay.runs;
  const auto& inv_full = lay.inv_full;
  std::array<double, BANDS> gain{};
  for (std::size_t b = 0; b < BANDS; ++b) gain[b] = lay.low[b] ? gk : gn;
  const std::array<float, FRAME>& window = hann_window();

  const bool avx2 = verra::use_avx2();
  std::uint64_t s1 = seed ^ 0x9e3779b931177604ULL;
  std::uint64_t s2 = seed ^ 0x9e3779b92e947c16ULL;
  std::array<std::uint64_t, BINS> draws1{}, draws2{};
  // The frames are transformed in single precision: the result is kept as 32-bit samples.
  verra::dsp::AlignedVec<verra::dsp::cf32> specL(BINS), specR(BINS);
  verra::dsp::AlignedVec<float> frame(FRAME);
  const std::size_t frames = N / HOP + 4;
  std::array<double, BANDS> amp{};
  for (std::size_t j = 0; j < frames; ++j) {
    const double t = (256.0 + 128.0 * double(j)) / fs;
    bool active = false;
    for (std::size_t b = 0; b < BANDS; ++b) {
      amp[b] = 0.0;
      if (!envs[b]) continue;
      const double level = level_at(*envs[b], t, ts);
      if (level <= -100.0 || gain[b] <= 0.0 || count[b] == 0) continue;
      amp[b] = gain[b] * rms * std::exp(level * LN10_OVER_20) / lay.spread[b];
      active = active || amp[b] > 0.0;
    }
    if (!active) continue;
    // Spectra written as plain (re, im) pairs.
    float* L = reinterpret_cast<float*>(specL.data());
    float* Rt = reinterpret_cast<float*>(specR.data());
    // The frame's phase draws, made at once: one per sounding bin and stream, in bin order.
    std::size_t sounding = 0;
    for (const Run& run : runs)
      if (run.band >= 0 && amp[std::size_t(run.band)] > 0.0) sounding += run.end - run.first;
    const auto draw = avx2 ? draw_indices_avx2 : draw_indices_portable;
    draw(s1, draws1.data(), sounding);
    if (stereo) draw(s2, draws2.data(), sounding);
    std::size_t next = 0;
    for (const Run& run : runs) {
      const double A = run.band >= 0 ? amp[std::size_t(run.band)] : 0.0;
      if (!(A > 0.0)) {
        std::fill(L + 2 * run.first, L + 2 * run.end, 0.0f);
        if (stereo) std::fill(Rt + 2 * run.first, Rt + 2 * run.end, 0.0f);
        continue;
      }
      // Each bin's (re, im) pair is scaled and rounded to single precision as one SSE2 pair,
      // the same roundings as one value at a time.
      const __m128d Av = _mm_set1_pd(A);
      // The run's draws, d1[s - first] and d2[s - first] for bin s.
      const std::uint64_t* d1 = draws1.data() + next;
      const std::uint64_t* d2 = draws2.data() + next;
      const std::size_t first = run.first;
      next += run.end - run.first;
      if (avx2) {
        scale_bins_avx2(L + 2 * first, pt.phase.data(), d1, run.end - first, A);
      } else {
        for (std::size_t s = run.first; s < run.end; ++s)
          store_pair(L + 2 * s, _mm_mul_pd(Av, _mm_loadu_pd(pt.phase.data() + 2 * d1[s - first])));
      }
      if (!stereo) continue;
      // Bins below the full width: each by its own width.
      const std::size_t split = std::clamp(lay.full_from, run.first, run.end);
      for (std::size_t s = run.first; s < split; ++s) {
        const std::size_t i1 = d1[s - first], i2 = d2[s - first];
        const double w = width[s];
        if (w == 1.0) {
          store_pair(Rt + 2 * s, _mm_mul_pd(Av, _mm_loadu_pd(pt.unit.data() + 2 * i2)));
          continue;
        }
        const __m128d z1 = _mm_loadu_pd(pt.phase.data() + 2 * i1);
        const __m128d z =
            _mm_add_pd(_mm_mul_pd(_mm_set1_pd(w), _mm_loadu_pd(pt.phase.data() + 2 * i2)),
                       _mm_mul_pd(_mm_set1_pd(1.0 - w), z1));
        double g;
        if (w == sp) {
          g = A * inv_full[(i2 - i1) & (PHASES - 1)];
        } else {
          const double zr = _mm_cvtsd_f64(z), zi = _mm_cvtsd_f64(_mm_unpackhi_pd(z, z));
          g = A / std::max(std::sqrt(zr * zr + zi * zi), 1e-9);
        }
        store_pair(Rt + 2 * s, _mm_mul_pd(_mm_set1_pd(g), z));
      }
      // Bins at the full width sp: the unit draw itself when sp is 1, else the kept magnitude.
      if (sp == 1.0) {
        if (avx2) {
          scale_bins_avx2(Rt + 2 * split, pt.unit.data(), d2 + (split - first), run.end - split, A);
        } else {
          for (std::size_t s = split; s < run.end; ++s)
            store_pair(Rt + 2 * s,
                       _mm_mul_pd(Av, _mm_loadu_pd(pt.unit.data() + 2 * d2[s - first])));
        }
        continue;
      }
      const __m128d W = _mm_set1_pd(sp), W1 = _mm_set1_pd(1.0 - sp);
      for (std::size_t s = split; s < run.end; ++s) {
        const std::size_t i1 = d1[s - first], i2 = d2[s - first];
        const __m128d z = _mm_add_pd(_mm_mul_pd(W, _mm_loadu_pd(pt.phase.data() + 2 * i2)),
                                     _mm_mul_pd(W1, _mm_loadu_pd(pt.phase.data() + 2 * i1)));
        const double g = A * inv_full[(i2 - i1) & (PHASES - 1)];
        store_pair(Rt + 2 * s, _mm_mul_pd(_mm_set1_pd(g), z));
      }
    }
    for (auto* spec : {&specL, &specR}) {
      if (spec == &specR && !stereo) break;
      std::vector<float>& buf = spec == &specL ? left : right;
      (*spec)[0].imag(0.0);
      (*spec)[BINS - 1].imag(0.0);
      verra::dsp::fft_c2r(FRAME, spec->data(), frame.data());
      const std::size_t at = HOP * j;
      const std::size_t count = std::min(FRAME, buf.size() - std::min(at, buf.size()));
      (avx2 ? add_windowed_avx2 : add_windowed)(buf.data() + at, frame.data(), window.data(),
                                                count);
    }
  }
  const auto ramp = verra::sat_cast<std::size_t>(std::floor(0.05 * fs));
  // The last 0.05 s fade out, in place; the frames' overhang is cut off.
  auto finish = [&](std::vector<float>& buf) {
    const std::size_t r = std::min(N, ramp);
    for (std::size_t n = N - r; n < N; ++n) {
      const std::size_t i = N - 1 - n;
      buf[n] = float(double(buf[n]) * (double(i) / double(ramp)));
    }
    buf.resize(N);
    return std::move(buf);
  };
  out.left = finish(left);
  if (stereo) out.right = finish(right);
  return out;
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
                              double rms, double g, double tau_s, std::uint64_t seed) {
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
  std::vector<float> out(L);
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

std::optional<Rendered> attack_residual(const AttackInputs& in, bool thumped) {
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
                                 tau_ms / 1000.0, in.seed),
                      std::nullopt};
    const double gk = thumped ? 0.0 : 2.754 * R * knock / 0.3;
    return render_at(c.table->band_edges_hz, envs, in.rate, in.rms,
                     model::knob(v, Knob::pick_short), gk, 1.972 * R * noise / 0.3, sp, in.seed);
  }
  const double treble = std::clamp((double(in.key) - 60.0) / 12.0, 0.0, 1.0) *
                        std::clamp(model::knob(v, Knob::measured_strike), 0.0, 1.0);
  return render_at(c.table->band_edges_hz, envs, in.rate, in.rms, 1.0, 0.375 * R * knock / 0.3,
                   (1.0 - 0.8 * treble) * R * noise / 0.3, sp, in.seed);
}

}  // namespace ivorykit::residual
