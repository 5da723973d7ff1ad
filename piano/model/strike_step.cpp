// The mode step in its portable and AVX2 forms. Both evaluate every expression in the same
// order with the same roundings (no fused multiply-add), so they give the same bits.
#include "piano/model/strike_step.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "base/cpu.h"

namespace ivorykit::hammer::strike {

StrikeMode StrikeMode::of(double omega, double sigma, double dt) {
  // The decay, cosine and sine for one Δt are worked out once here, so each step only multiplies.
  return {std::exp(-sigma * dt), std::cos(omega * dt), std::sin(omega * dt), omega, sigma};
}

namespace {

std::size_t count_of(std::span<const StrikeMode> modes, std::span<const double> w,
                     std::span<double> x, std::span<double> u) {
  return std::min({modes.size(), w.size(), x.size(), u.size()});
}

// One mode advanced over the step towards its static displacement xs under the force; inv is
// 1/ωd, so the step multiplies where it would divide.
inline void advance(double decay, double cos_, double sin_, double omega, double sigma, double inv,
                    double xs, double& x, double& u) {
  // This is the exact damped motion about xs over one step. Its derivative at the step's end
  // reduces to u·cos − sin·(r·ω + vo·σ), because −σ·r + ω·vo equals u. Both new values come from
  // the old state before either is stored.
  const double r = x - xs;
  const double v = u + r * sigma;
  const double vo = v * inv;
  const double x1 = decay * (r * cos_ + vo * sin_) + xs;
  const double u1 = decay * (u * cos_ - sin_ * (r * omega + vo * sigma));
  x = x1;
  u = u1;
}

// The same arithmetic for four modes (AVX2, no FMA): the same bits as `advance`.
__attribute__((target("avx2"))) inline void advance4(__m256d d, __m256d cs, __m256d sn, __m256d om,
                                                     __m256d sg, __m256d inv, __m256d xs,
                                                     __m256d& x, __m256d& u) {
  // The operations are those of `advance` in the same order, and without fused multiply-adds each
  // lane rounds as the scalar code does.
  const __m256d r = _mm256_sub_pd(x, xs);
  const __m256d v = _mm256_add_pd(u, _mm256_mul_pd(r, sg));
  const __m256d vo = _mm256_mul_pd(v, inv);
  const __m256d x1 = _mm256_add_pd(
      _mm256_mul_pd(d, _mm256_add_pd(_mm256_mul_pd(r, cs), _mm256_mul_pd(vo, sn))), xs);
  const __m256d inner = _mm256_add_pd(_mm256_mul_pd(r, om), _mm256_mul_pd(vo, sg));
  u = _mm256_mul_pd(d, _mm256_sub_pd(_mm256_mul_pd(u, cs), _mm256_mul_pd(sn, inner)));
  x = x1;
}

// A mode's static displacement per unit force: w/m/(ωd² + σ²).
inline double gain_of(const StrikeMode& md, double w, double m) {
  // ω² + σ² is the square of the mode's undamped frequency. The division order (w/m, then ÷) must
  // match the AVX2 path and `assign`, or the bits differ.
  return w / m / (md.omega * md.omega + md.sigma * md.sigma);
}

inline void step_one(const StrikeMode& md, double w, double F, double m, double& x, double& u) {
  // 1/ωd is divided afresh on each call; `ModeLanes` stores the same quotient once.
  advance(md.decay, md.cos_, md.sin_, md.omega, md.sigma, 1.0 / md.omega, F * gain_of(md, w, m), x,
          u);
}

}  // namespace

void modes_step_portable(std::span<const StrikeMode> modes, std::span<const double> w, double F,
                         double m, std::span<double> x, std::span<double> u) {
  const std::size_t n = count_of(modes, w, x, u);
  for (std::size_t i = 0; i < n; ++i) step_one(modes[i], w[i], F, m, x[i], u[i]);
}

__attribute__((target("avx2"))) void modes_step_avx2(std::span<const StrikeMode> modes,
                                                     std::span<const double> w, double F, double m,
                                                     std::span<double> x, std::span<double> u) {
  const std::size_t n = count_of(modes, w, x, u);
  const __m256d vF = _mm256_set1_pd(F);
  const __m256d vm = _mm256_set1_pd(m);
  const __m256d one = _mm256_set1_pd(1.0);
  // Mode records are five doubles: gather the fields of four modes by index.
  const __m256i idx = _mm256_setr_epi64x(0, 5, 10, 15);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const double* base = &modes[i].decay;
    const __m256d d = _mm256_i64gather_pd(base + 0, idx, 8);
    const __m256d cs = _mm256_i64gather_pd(base + 1, idx, 8);
    const __m256d sn = _mm256_i64gather_pd(base + 2, idx, 8);
    const __m256d om = _mm256_i64gather_pd(base + 3, idx, 8);
    const __m256d sg = _mm256_i64gather_pd(base + 4, idx, 8);
    const __m256d wi = _mm256_loadu_pd(&w[i]);
    __m256d xi = _mm256_loadu_pd(&x[i]);
    __m256d ui = _mm256_loadu_pd(&u[i]);
    const __m256d den = _mm256_add_pd(_mm256_mul_pd(om, om), _mm256_mul_pd(sg, sg));
    // F·((w/m)/den), the rounding order of step_one's F·gain_of.
    const __m256d xs = _mm256_mul_pd(vF, _mm256_div_pd(_mm256_div_pd(wi, vm), den));
    advance4(d, cs, sn, om, sg, _mm256_div_pd(one, om), xs, xi, ui);
    _mm256_storeu_pd(&x[i], xi);
    _mm256_storeu_pd(&u[i], ui);
  }
  // Modes past the last whole group of four take the scalar step.
  for (; i < n; ++i) step_one(modes[i], w[i], F, m, x[i], u[i]);
}

void modes_step(std::span<const StrikeMode> modes, std::span<const double> w, double F, double m,
                std::span<double> x, std::span<double> u) {
  if (verra::use_avx2()) modes_step_avx2(modes, w, F, m, x, u);
  else modes_step_portable(modes, w, F, m, x, u);
}

void ModeLanes::assign(std::span<const StrikeMode> modes, std::span<const double> weights,
                       double m) {
  const std::size_t n = std::min(modes.size(), weights.size());
  // All ten lists take the new size, and every element is then rewritten, so state from a previous
  // simulation never carries over.
  for (auto* v : {&decay, &cos_, &sin_, &omega, &sigma, &inv_omega, &gain, &w, &x, &u})
    v->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const StrikeMode& md = modes[i];
    decay[i] = md.decay;
    cos_[i] = md.cos_;
    sin_[i] = md.sin_;
    omega[i] = md.omega;
    sigma[i] = md.sigma;
    inv_omega[i] = 1.0 / md.omega;
    gain[i] = gain_of(md, weights[i], m);
    w[i] = weights[i];
    x[i] = 0.0;
    u[i] = 0.0;
  }
}

double hammer_sum(std::span<const double> x, std::span<const double> w) {
  const std::size_t n = std::min(x.size(), w.size());
  std::array<double, 4> acc{0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  // Sum j holds the terms i + j of each whole group of four, which is what one AVX2 lane
  // accumulates. With six modes, s_j = x_j·w_j, then y = (s0 + s1) + (s2 + s3) + x4·w4 + x5·w5.
  for (; i + 4 <= n; i += 4)
    for (std::size_t j = 0; j < 4; ++j) acc[j] += x[i + j] * w[i + j];
  double y = (acc[0] + acc[1]) + (acc[2] + acc[3]);
  for (; i < n; ++i) y += x[i] * w[i];
  return y;
}

double ModeLanes::at_hammer() const { return hammer_sum(x, w); }

namespace {

// One mode of `modes_advance`, the arithmetic of step_one.
inline void advance_one(ModeLanes& l, std::size_t i, double F) {
  advance(l.decay[i], l.cos_[i], l.sin_[i], l.omega[i], l.sigma[i], l.inv_omega[i], F * l.gain[i],
          l.x[i], l.u[i]);
}

}  // namespace

// Summing after all the steps matches the AVX2 form's summing inside its loop, because each term
// uses only that mode's new displacement.
double modes_advance_portable(ModeLanes& l, double F) {
  for (std::size_t i = 0; i < l.size(); ++i) advance_one(l, i, F);
  return hammer_sum(l.x, l.w);
}

__attribute__((target("avx2"))) double modes_advance_avx2(ModeLanes& l, double F) {
  const std::size_t n = l.size();
  const __m256d vF = _mm256_set1_pd(F);
  // The restrict pointers are sound because the ten lists are separate vectors.
  const double* __restrict dp = l.decay.data();
  const double* __restrict cp = l.cos_.data();
  const double* __restrict sp = l.sin_.data();
  const double* __restrict op = l.omega.data();
  const double* __restrict gp = l.sigma.data();
  const double* __restrict ip = l.inv_omega.data();
  const double* __restrict kp = l.gain.data();
  const double* __restrict wp = l.w.data();
  double* __restrict xp = l.x.data();
  double* __restrict up = l.u.data();
  __m256d acc = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d d = _mm256_loadu_pd(dp + i);
    const __m256d cs = _mm256_loadu_pd(cp + i);
    const __m256d sn = _mm256_loadu_pd(sp + i);
    const __m256d om = _mm256_loadu_pd(op + i);
    const __m256d sg = _mm256_loadu_pd(gp + i);
    const __m256d inv = _mm256_loadu_pd(ip + i);
    const __m256d wi = _mm256_loadu_pd(wp + i);
    __m256d xi = _mm256_loadu_pd(xp + i);
    __m256d ui = _mm256_loadu_pd(up + i);
    // gain is already w/m/(ωd² + σ²), so the static displacement is a single multiply.
    const __m256d xs = _mm256_mul_pd(vF, _mm256_loadu_pd(kp + i));
    advance4(d, cs, sn, om, sg, inv, xs, xi, ui);
    _mm256_storeu_pd(xp + i, xi);
    _mm256_storeu_pd(up + i, ui);
    // The displacement at the hammer, summed as `hammer_sum` sums it.
    acc = _mm256_add_pd(acc, _mm256_mul_pd(xi, wi));
  }
  alignas(32) double a[4];
  _mm256_store_pd(a, acc);
  // The lanes are combined in the order `hammer_sum` uses, and the leftover modes are added one by
  // one after them.
  double y = (a[0] + a[1]) + (a[2] + a[3]);
  for (; i < n; ++i) {
    advance_one(l, i, F);
    y += l.x[i] * l.w[i];
  }
  return y;
}

double modes_advance(ModeLanes& lanes, double F) {
  return verra::use_avx2() ? modes_advance_avx2(lanes, F) : modes_advance_portable(lanes, F);
}

}  // namespace ivorykit::hammer::strike
