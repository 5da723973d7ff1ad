#include "engine/stream/strings/oscs.h"

#include <immintrin.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "engine/stream/strings/osc.h"

namespace fretverra_core::stream::oscs {

namespace {

// One step of four phasors held as two SSE pairs: A = lanes (0, 2), B = lanes (1, 3), so that
// A + B = (l0 + l1, l2 + l3) keeps the kernels' association of the lane sum.
struct Pairs {
  __m128d ra, ia, rb, ib;
  __m128d aa, ba, ab, bb;
};

inline Pairs load_pairs(const double* re, const double* im, const double* a, const double* b) {
  Pairs p;
  p.ra = _mm_set_pd(re[2], re[0]);
  p.ia = _mm_set_pd(im[2], im[0]);
  p.rb = _mm_set_pd(re[3], re[1]);
  p.ib = _mm_set_pd(im[3], im[1]);
  p.aa = _mm_set_pd(a[2], a[0]);
  p.ba = _mm_set_pd(b[2], b[0]);
  p.ab = _mm_set_pd(a[3], a[1]);
  p.bb = _mm_set_pd(b[3], b[1]);
  return p;
}

inline void store_pairs(const Pairs& p, double* re, double* im) {
  re[0] = _mm_cvtsd_f64(p.ra);
  re[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(p.ra, p.ra));
  im[0] = _mm_cvtsd_f64(p.ia);
  im[2] = _mm_cvtsd_f64(_mm_unpackhi_pd(p.ia, p.ia));
  re[1] = _mm_cvtsd_f64(p.rb);
  re[3] = _mm_cvtsd_f64(_mm_unpackhi_pd(p.rb, p.rb));
  im[1] = _mm_cvtsd_f64(p.ib);
  im[3] = _mm_cvtsd_f64(_mm_unpackhi_pd(p.ib, p.ib));
}

// Advances the pairs one sample and returns (l0 + l1, l2 + l3) of the new imaginary parts.
inline __m128d step_pairs(Pairs& p) {
  __m128d nra = _mm_sub_pd(_mm_mul_pd(p.aa, p.ra), _mm_mul_pd(p.ba, p.ia));
  __m128d nia = _mm_add_pd(_mm_mul_pd(p.aa, p.ia), _mm_mul_pd(p.ba, p.ra));
  __m128d nrb = _mm_sub_pd(_mm_mul_pd(p.ab, p.rb), _mm_mul_pd(p.bb, p.ib));
  __m128d nib = _mm_add_pd(_mm_mul_pd(p.ab, p.ib), _mm_mul_pd(p.bb, p.rb));
  p.ra = nra;
  p.ia = nia;
  p.rb = nrb;
  p.ib = nib;
  return _mm_add_pd(nia, nib);
}

}  // namespace

void quad_portable(double re[4], double im[4], const double a[4], const double b[4], double* out,
                   std::size_t n) {
  Pairs p = load_pairs(re, im, a, b);
  for (std::size_t i = 0; i < n; ++i) {
    __m128d s = step_pairs(p);
    __m128d sum = _mm_add_sd(s, _mm_unpackhi_pd(s, s));
    _mm_store_sd(out + i, _mm_add_sd(_mm_load_sd(out + i), sum));
  }
  store_pairs(p, re, im);
}

void quads2_portable(double re[8], double im[8], const double a[8], const double b[8], double* out,
                     std::size_t n) {
  Pairs p = load_pairs(re, im, a, b);
  Pairs q = load_pairs(re + 4, im + 4, a + 4, b + 4);
  for (std::size_t i = 0; i < n; ++i) {
    __m128d s1 = step_pairs(p);
    __m128d s2 = step_pairs(q);
    // (sum1, sum2) = (s1.lo + s1.hi, s2.lo + s2.hi)
    __m128d sums = _mm_add_pd(_mm_unpacklo_pd(s1, s2), _mm_unpackhi_pd(s1, s2));
    __m128d o = _mm_add_sd(sums, _mm_load_sd(out + i));
    o = _mm_add_sd(_mm_unpackhi_pd(sums, sums), o);
    _mm_store_sd(out + i, o);
  }
  store_pairs(p, re, im);
  store_pairs(q, re + 4, im + 4);
}

namespace {

// One sample of four phasors: (re, im) becomes (a·re − b·im, a·im + b·re).
__attribute__((target("avx2"), always_inline)) inline void rotate4(__m256d va, __m256d vb,
                                                                   __m256d& r, __m256d& m) {
  const __m256d nr = _mm256_sub_pd(_mm256_mul_pd(va, r), _mm256_mul_pd(vb, m));
  const __m256d nm = _mm256_add_pd(_mm256_mul_pd(va, m), _mm256_mul_pd(vb, r));
  r = nr;
  m = nm;
}

// The 4×4 transpose of the rows x0..x3: row j of the result is column j of the input.
__attribute__((target("avx2"), always_inline)) inline void transpose4(__m256d& x0, __m256d& x1,
                                                                       __m256d& x2, __m256d& x3) {
  const __m256d t0 = _mm256_unpacklo_pd(x0, x1);  // (x00, x10, x02, x12)
  const __m256d t1 = _mm256_unpackhi_pd(x0, x1);  // (x01, x11, x03, x13)
  const __m256d t2 = _mm256_unpacklo_pd(x2, x3);  // (x20, x30, x22, x32)
  const __m256d t3 = _mm256_unpackhi_pd(x2, x3);  // (x21, x31, x23, x33)
  x0 = _mm256_permute2f128_pd(t0, t2, 0x20);
  x1 = _mm256_permute2f128_pd(t1, t3, 0x20);
  x2 = _mm256_permute2f128_pd(t0, t2, 0x31);
  x3 = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four samples' states of one group of four phasors into the group's lane sums of the four
// samples, (l0 + l1) + (l2 + l3) each.
__attribute__((target("avx2"), always_inline)) inline __m256d sums_of_four(__m256d s0, __m256d s1,
                                                                           __m256d s2,
                                                                           __m256d s3) {
  transpose4(s0, s1, s2, s3);  // s_l: lane l of the four samples
  return _mm256_add_pd(_mm256_add_pd(s0, s1), _mm256_add_pd(s2, s3));
}

// The lane sums of two groups as (sum_x, sum_y), each (l0 + l1) + (l2 + l3): hadd gives
// (x01, y01, x23, y23), and the low half plus the high half the two sums.
__attribute__((target("avx2"), always_inline)) inline __m128d group_sums(__m256d x, __m256d y) {
  const __m256d h = _mm256_hadd_pd(x, y);
  return _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
}

// o = sum_y + (sum_x + o): the groups added to the output in order.
__attribute__((target("avx2"), always_inline)) inline __m128d add_sums(__m128d sums, __m128d o) {
  o = _mm_add_sd(sums, o);
  return _mm_add_sd(_mm_unpackhi_pd(sums, sums), o);
}

}  // namespace

// Four samples at a time: their group sums formed by a transpose and vertical additions.
__attribute__((target("avx2"))) void quad_avx2(double re[4], double im[4], const double a[4],
                                               const double b[4], double* out, std::size_t n) {
  __m256d r = _mm256_loadu_pd(re);
  __m256d m = _mm256_loadu_pd(im);
  const __m256d va = _mm256_loadu_pd(a);
  const __m256d vb = _mm256_loadu_pd(b);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    rotate4(va, vb, r, m);
    const __m256d s0 = m;
    rotate4(va, vb, r, m);
    const __m256d s1 = m;
    rotate4(va, vb, r, m);
    const __m256d s2 = m;
    rotate4(va, vb, r, m);
    _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_loadu_pd(out + i), sums_of_four(s0, s1, s2, m)));
  }
  for (; i < n; ++i) {
    rotate4(va, vb, r, m);
    const __m128d sums = group_sums(m, m);
    _mm_store_sd(out + i, _mm_add_sd(_mm_load_sd(out + i), sums));
  }
  _mm256_storeu_pd(re, r);
  _mm256_storeu_pd(im, m);
}

// Four samples at a time, as quad_avx2 per group: out[i] = sum2 + (sum1 + out[i]).
__attribute__((target("avx2"))) void quads2_avx2(double re[8], double im[8], const double a[8],
                                                 const double b[8], double* out, std::size_t n) {
  __m256d r1 = _mm256_loadu_pd(re), m1 = _mm256_loadu_pd(im);
  __m256d r2 = _mm256_loadu_pd(re + 4), m2 = _mm256_loadu_pd(im + 4);
  const __m256d a1 = _mm256_loadu_pd(a), b1 = _mm256_loadu_pd(b);
  const __m256d a2 = _mm256_loadu_pd(a + 4), b2 = _mm256_loadu_pd(b + 4);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    rotate4(a1, b1, r1, m1);
    rotate4(a2, b2, r2, m2);
    const __m256d x0 = m1, y0 = m2;
    rotate4(a1, b1, r1, m1);
    rotate4(a2, b2, r2, m2);
    const __m256d x1 = m1, y1 = m2;
    rotate4(a1, b1, r1, m1);
    rotate4(a2, b2, r2, m2);
    const __m256d x2 = m1, y2 = m2;
    rotate4(a1, b1, r1, m1);
    rotate4(a2, b2, r2, m2);
    __m256d o = _mm256_add_pd(_mm256_loadu_pd(out + i), sums_of_four(x0, x1, x2, m1));
    o = _mm256_add_pd(o, sums_of_four(y0, y1, y2, m2));
    _mm256_storeu_pd(out + i, o);
  }
  for (; i < n; ++i) {
    rotate4(a1, b1, r1, m1);
    rotate4(a2, b2, r2, m2);
    _mm_store_sd(out + i, add_sums(group_sums(m1, m2), _mm_load_sd(out + i)));
  }
  _mm256_storeu_pd(re, r1);
  _mm256_storeu_pd(im, m1);
  _mm256_storeu_pd(re + 4, r2);
  _mm256_storeu_pd(im + 4, m2);
}

namespace {

// Advances the sixteen phasors one sample and returns the four groups' lane sums,
// (l0 + l1) + (l2 + l3) each, as (sum0, sum1, sum2, sum3). The steps are read from memory
// (the empty asm hides that they do not change), which leaves the registers to the phasors.
struct Sixteen {
  __m256d r0, r1, r2, r3, m0, m1, m2, m3;

  __attribute__((target("avx2"), always_inline)) inline __m256d step(const double*& ca,
                                                                     const double*& cb) {
    asm("" : "+r"(ca), "+r"(cb));
    rotate4(_mm256_load_pd(ca), _mm256_load_pd(cb), r0, m0);
    rotate4(_mm256_load_pd(ca + 4), _mm256_load_pd(cb + 4), r1, m1);
    rotate4(_mm256_load_pd(ca + 8), _mm256_load_pd(cb + 8), r2, m2);
    rotate4(_mm256_load_pd(ca + 12), _mm256_load_pd(cb + 12), r3, m3);
    return _mm256_add_pd(_mm256_add_pd(m0, m1), _mm256_add_pd(m2, m3));
  }
};

// Sixteen values in group order (lane l of group g at 4g + l) as four registers by lane:
// register l holds lane l of groups 0..3; and back.
__attribute__((target("avx2"), always_inline)) inline void load_by_lane(const double* x,
                                                                         __m256d& v0, __m256d& v1,
                                                                         __m256d& v2,
                                                                         __m256d& v3) {
  v0 = _mm256_loadu_pd(x);
  v1 = _mm256_loadu_pd(x + 4);
  v2 = _mm256_loadu_pd(x + 8);
  v3 = _mm256_loadu_pd(x + 12);
  transpose4(v0, v1, v2, v3);
}

__attribute__((target("avx2"), always_inline)) inline void store_by_lane(double* x, __m256d v0,
                                                                          __m256d v1, __m256d v2,
                                                                          __m256d v3) {
  transpose4(v0, v1, v2, v3);
  _mm256_storeu_pd(x, v0);
  _mm256_storeu_pd(x + 4, v1);
  _mm256_storeu_pd(x + 8, v2);
  _mm256_storeu_pd(x + 12, v3);
}

// The steps by lane, in memory.
__attribute__((target("avx2"), always_inline)) inline void steps_by_lane(const double* x,
                                                                          double* to) {
  __m256d v0, v1, v2, v3;
  load_by_lane(x, v0, v1, v2, v3);
  _mm256_store_pd(to, v0);
  _mm256_store_pd(to + 4, v1);
  _mm256_store_pd(to + 8, v2);
  _mm256_store_pd(to + 12, v3);
}

}  // namespace

// The phasors are held by lane (register l holds lane l of the four groups), so a sample's four
// group sums come from vertical additions; four samples' sums are then transposed and added to
// four outputs at once, group by group: out[i] = sum3 + (sum2 + (sum1 + (sum0 + out[i]))), the
// order of quads2_avx2 on the first eight and then on the second eight.
__attribute__((target("avx2"))) void quads4_avx2(double re[16], double im[16], const double a[16],
                                                 const double b[16], double* out, std::size_t n) {
  Sixteen p;
  load_by_lane(re, p.r0, p.r1, p.r2, p.r3);
  load_by_lane(im, p.m0, p.m1, p.m2, p.m3);
  alignas(32) double sa[16], sb[16];
  steps_by_lane(a, sa);
  steps_by_lane(b, sb);
  const double* ca = sa;
  const double* cb = sb;
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m256d s0 = p.step(ca, cb);
    __m256d s1 = p.step(ca, cb);
    __m256d s2 = p.step(ca, cb);
    __m256d s3 = p.step(ca, cb);
    transpose4(s0, s1, s2, s3);  // s_g: group g's sums of the four samples
    __m256d o = _mm256_loadu_pd(out + i);
    o = _mm256_add_pd(o, s0);
    o = _mm256_add_pd(o, s1);
    o = _mm256_add_pd(o, s2);
    o = _mm256_add_pd(o, s3);
    _mm256_storeu_pd(out + i, o);
  }
  for (; i < n; ++i) {
    const __m256d s = p.step(ca, cb);
    const __m128d lo = _mm256_castpd256_pd128(s), hi = _mm256_extractf128_pd(s, 1);
    __m128d o = _mm_add_sd(_mm_load_sd(out + i), lo);
    o = _mm_add_sd(o, _mm_unpackhi_pd(lo, lo));
    o = _mm_add_sd(o, hi);
    o = _mm_add_sd(o, _mm_unpackhi_pd(hi, hi));
    _mm_store_sd(out + i, o);
  }
  store_by_lane(re, p.r0, p.r1, p.r2, p.r3);
  store_by_lane(im, p.m0, p.m1, p.m2, p.m3);
}

// The last one to three phasors side by side in one register (the free lanes hold zeros and are
// never added), each lane's new imaginary part added to the output in lane order as `single`
// adds them oscillator by oscillator; four samples' lanes are transposed and added to four
// outputs at once.
__attribute__((target("avx2"))) void tail_avx2(double* re, double* im, const double* a,
                                               const double* b, std::size_t count, double* out,
                                               std::size_t n) {
  alignas(32) double r4[4] = {}, m4[4] = {}, a4[4] = {}, b4[4] = {};
  for (std::size_t l = 0; l < count; ++l) {
    r4[l] = re[l];
    m4[l] = im[l];
    a4[l] = a[l];
    b4[l] = b[l];
  }
  __m256d r = _mm256_load_pd(r4), m = _mm256_load_pd(m4);
  const __m256d va = _mm256_load_pd(a4), vb = _mm256_load_pd(b4);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    rotate4(va, vb, r, m);
    __m256d s0 = m;
    rotate4(va, vb, r, m);
    __m256d s1 = m;
    rotate4(va, vb, r, m);
    __m256d s2 = m;
    rotate4(va, vb, r, m);
    __m256d s3 = m;
    transpose4(s0, s1, s2, s3);  // s_l: lane l of the four samples
    __m256d o = _mm256_add_pd(_mm256_loadu_pd(out + i), s0);
    if (count > 1) o = _mm256_add_pd(o, s1);
    if (count > 2) o = _mm256_add_pd(o, s2);
    _mm256_storeu_pd(out + i, o);
  }
  for (; i < n; ++i) {
    rotate4(va, vb, r, m);
    _mm256_store_pd(m4, m);
    double o = out[i];
    for (std::size_t l = 0; l < count; ++l) o += m4[l];
    out[i] = o;
  }
  _mm256_store_pd(r4, r);
  _mm256_store_pd(m4, m);
  for (std::size_t l = 0; l < count; ++l) {
    re[l] = r4[l];
    im[l] = m4[l];
  }
}

void single(double& re, double& im, double a, double b, double* out, std::size_t n) {
  double r = re, m = im;
  for (std::size_t i = 0; i < n; ++i) {
    double nr = a * r - b * m;
    double nm = a * m + b * r;
    r = nr;
    m = nm;
    out[i] += m;
  }
  re = r;
  im = m;
}

namespace {

// π/2 in three parts (33 + 33 + 53 bits), so k·P1 and k·P2 are exact for the k used here.
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kP1 = 1.57079632673412561417e+00;
constexpr double kP2 = 6.07710050630396597660e-11;
constexpr double kP3 = 2.02226624879595063154e-21;
constexpr double kLimit = 1e5;

// Minimax coefficients of sin and cos on [−π/4, π/4].
constexpr double S1 = -1.66666666666666324348e-01, S2 = 8.33333333332248946124e-03,
                 S3 = -1.98412698298579493134e-04, S4 = 2.75573137070700676789e-06,
                 S5 = -2.50507602534068634195e-08, S6 = 1.58969099521155010221e-10;
constexpr double C1 = 4.16666666666666019037e-02, C2 = -1.38888888888741095749e-03,
                 C3 = 2.48015872894767294178e-05, C4 = -2.75573143513906633035e-07,
                 C5 = 2.08757232129817482790e-09, C6 = -1.13596475577881948265e-11;

}  // namespace

void sin_cos(double w, double& s, double& c) {
  if (!(std::fabs(w) <= kLimit)) {
    ::sincos(w, &s, &c);
    return;
  }
  const double k = std::nearbyint(w * kTwoOverPi);
  const double r = ((w - k * kP1) - k * kP2) - k * kP3;
  const double z = r * r;
  const double sr = r + z * r * (S1 + z * (S2 + z * (S3 + z * (S4 + z * (S5 + z * S6)))));
  const double poly = z * (C1 + z * (C2 + z * (C3 + z * (C4 + z * (C5 + z * C6)))));
  const double hz = 0.5 * z;
  const double one_hz = 1.0 - hz;
  const double cr = one_hz + (((1.0 - one_hz) - hz) + z * poly);
  const double q = k - 4.0 * std::floor(k * 0.25);  // quadrant 0..3
  if (q == 0.0) {
    s = sr;
    c = cr;
  } else if (q == 1.0) {
    s = cr;
    c = -sr;
  } else if (q == 2.0) {
    s = -sr;
    c = -cr;
  } else {
    s = -cr;
    c = sr;
  }
}

namespace {

__attribute__((target("avx2"))) inline __m256d mul(__m256d a, __m256d b) {
  return _mm256_mul_pd(a, b);
}
__attribute__((target("avx2"))) inline __m256d add(__m256d a, __m256d b) {
  return _mm256_add_pd(a, b);
}
__attribute__((target("avx2"))) inline __m256d sub(__m256d a, __m256d b) {
  return _mm256_sub_pd(a, b);
}
__attribute__((target("avx2"))) inline __m256d k1(double v) { return _mm256_set1_pd(v); }

// Four lanes of sin_cos (lanes beyond the limit are patched by the caller).
__attribute__((target("avx2"), always_inline)) inline void sin_cos4(__m256d x, __m256d& s_out,
                                                                    __m256d& c_out) {
  const __m256d sign_mask = k1(-0.0);
  const __m256d k =
      _mm256_round_pd(mul(x, k1(kTwoOverPi)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = sub(x, mul(k, k1(kP1)));
  r = sub(r, mul(k, k1(kP2)));
  r = sub(r, mul(k, k1(kP3)));
  const __m256d z = mul(r, r);
  __m256d ps = add(k1(S5), mul(z, k1(S6)));
  ps = add(k1(S4), mul(z, ps));
  ps = add(k1(S3), mul(z, ps));
  ps = add(k1(S2), mul(z, ps));
  ps = add(k1(S1), mul(z, ps));
  const __m256d sr = add(r, mul(mul(z, r), ps));
  __m256d pc = add(k1(C5), mul(z, k1(C6)));
  pc = add(k1(C4), mul(z, pc));
  pc = add(k1(C3), mul(z, pc));
  pc = add(k1(C2), mul(z, pc));
  pc = add(k1(C1), mul(z, pc));
  const __m256d poly = mul(z, pc);
  const __m256d hz = mul(k1(0.5), z);
  const __m256d one_hz = sub(k1(1.0), hz);
  const __m256d cr = add(one_hz, add(sub(sub(k1(1.0), one_hz), hz), mul(z, poly)));
  const __m256d q = sub(k, mul(k1(4.0), _mm256_floor_pd(mul(k, k1(0.25)))));
  const __m256d q1 = _mm256_cmp_pd(q, k1(1.0), _CMP_EQ_OQ);
  const __m256d q2 = _mm256_cmp_pd(q, k1(2.0), _CMP_EQ_OQ);
  const __m256d q3 = _mm256_cmp_pd(q, k1(3.0), _CMP_EQ_OQ);
  // Quadrants 1 and 3 swap sine and cosine; the signs follow.
  const __m256d swap = _mm256_or_pd(q1, q3);
  const __m256d bs = _mm256_blendv_pd(sr, cr, swap);
  const __m256d bc = _mm256_blendv_pd(cr, sr, swap);
  s_out = _mm256_xor_pd(bs, _mm256_and_pd(_mm256_or_pd(q2, q3), sign_mask));
  c_out = _mm256_xor_pd(bc, _mm256_and_pd(_mm256_or_pd(q1, q2), sign_mask));
}

__attribute__((target("avx2"))) inline int far_lanes(__m256d x) {
  const __m256d ax = _mm256_andnot_pd(k1(-0.0), x);
  return _mm256_movemask_pd(_mm256_cmp_pd(ax, k1(kLimit), _CMP_NLE_UQ));
}

}  // namespace

__attribute__((target("avx2"))) void sin_cos_avx2(const double* w, double* s, double* c,
                                                  std::size_t n) {
  std::size_t i = 0;
  // Two independent groups per pass keep twice the work in flight.
  for (; i + 8 <= n; i += 8) {
    const __m256d x0 = _mm256_loadu_pd(w + i), x1 = _mm256_loadu_pd(w + i + 4);
    __m256d s0, c0, s1, c1;
    sin_cos4(x0, s0, c0);
    sin_cos4(x1, s1, c1);
    _mm256_storeu_pd(s + i, s0);
    _mm256_storeu_pd(c + i, c0);
    _mm256_storeu_pd(s + i + 4, s1);
    _mm256_storeu_pd(c + i + 4, c1);
    if (far_lanes(x0) | far_lanes(x1))
      for (std::size_t l = i; l < i + 8; ++l)
        if (!(std::fabs(w[l]) <= kLimit)) ::sincos(w[l], &s[l], &c[l]);
  }
  // The last one to seven: four lanes at a time, the free lanes of the last four zero (each lane
  // is worked out on its own, so they change nothing in the others).
  for (; i < n; i += 4) {
    const std::size_t m = n - i < 4 ? n - i : 4;
    alignas(32) double x4[4] = {}, s4[4], c4[4];
    for (std::size_t l = 0; l < m; ++l) x4[l] = w[i + l];
    __m256d vs, vc;
    const __m256d x = _mm256_load_pd(x4);
    sin_cos4(x, vs, vc);
    _mm256_store_pd(s4, vs);
    _mm256_store_pd(c4, vc);
    for (std::size_t l = 0; l < m; ++l) {
      if (!(std::fabs(x4[l]) <= kLimit)) ::sincos(x4[l], &s4[l], &c4[l]);
      s[i + l] = s4[l];
      c[i + l] = c4[l];
    }
  }
}

void sin_cos_portable(const double* w, double* s, double* c, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) sin_cos(w[i], s[i], c[i]);
}

// ---- the oscillators' gains ----

namespace {

std::atomic<bool> g_library_gains{false};

// ln 2 in two parts (the first with its low bits clear, so k·kLn2Hi is exact for the k used).
constexpr double kInvLn2 = 1.44269504088896338700e+00;
constexpr double kLn2Hi = 6.93147180369123816490e-01;
constexpr double kLn2Lo = 1.90821492927058770002e-10;
constexpr double kExpLimit = 700.0;
// 1.5·2^52: k + kShift holds k in its low bits, exactly, for |k| < 2^51.
constexpr double kShift = 0x1.8p52;
constexpr int64_t kShiftBits = 0x4338000000000000;
// The Taylor coefficients 1/j! for j = 2..13.
constexpr double E2 = 1.0 / 2.0, E3 = 1.0 / 6.0, E4 = 1.0 / 24.0, E5 = 1.0 / 120.0,
                 E6 = 1.0 / 720.0, E7 = 1.0 / 5040.0, E8 = 1.0 / 40320.0, E9 = 1.0 / 362880.0,
                 E10 = 1.0 / 3628800.0, E11 = 1.0 / 39916800.0, E12 = 1.0 / 479001600.0,
                 E13 = 1.0 / 6227020800.0;

}  // namespace

// e^r = 1 + (r + r²·P(r)), P = E2 + E3·r + ... + E13·r^11 in pairs and powers of r (a short
// chain of dependent operations), and then 2^k put in the exponent.
double exp_fast(double x) {
  if (!(std::fabs(x) <= kExpLimit)) return std::exp(x);
  const double k = std::nearbyint(x * kInvLn2);
  const double r = (x - k * kLn2Hi) - k * kLn2Lo;
  const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
  const double v0 = (E2 + E3 * r) + (E4 + E5 * r) * r2;
  const double v1 = (E6 + E7 * r) + (E8 + E9 * r) * r2;
  const double v2 = (E10 + E11 * r) + (E12 + E13 * r) * r2;
  const double p = 1.0 + (r + r2 * ((v0 + v1 * r4) + v2 * r8));
  const int64_t kbits = std::bit_cast<int64_t>(k + kShift);
  const double scale = std::bit_cast<double>(static_cast<uint64_t>(kbits - (kShiftBits - 1023))
                                             << 52);
  return p * scale;
}

double gain_of(double e) {
  return g_library_gains.load(std::memory_order_relaxed) ? std::exp(e) : exp_fast(e);
}

void library_gains(bool on) { g_library_gains.store(on, std::memory_order_relaxed); }

namespace {

// Four lanes of exp_fast, the same operations in the same order (lanes beyond the limit are
// patched by the caller).
__attribute__((target("avx2"), always_inline)) inline __m256d exp4(__m256d x) {
  const __m256d k =
      _mm256_round_pd(mul(x, k1(kInvLn2)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  const __m256d r = sub(sub(x, mul(k, k1(kLn2Hi))), mul(k, k1(kLn2Lo)));
  const __m256d r2 = mul(r, r), r4 = mul(r2, r2), r8 = mul(r4, r4);
  const __m256d v0 = add(add(k1(E2), mul(k1(E3), r)), mul(add(k1(E4), mul(k1(E5), r)), r2));
  const __m256d v1 = add(add(k1(E6), mul(k1(E7), r)), mul(add(k1(E8), mul(k1(E9), r)), r2));
  const __m256d v2 = add(add(k1(E10), mul(k1(E11), r)), mul(add(k1(E12), mul(k1(E13), r)), r2));
  const __m256d p = add(k1(1.0), add(r, mul(r2, add(add(v0, mul(v1, r4)), mul(v2, r8)))));
  const __m256i kbits = _mm256_castpd_si256(add(k, k1(kShift)));
  const __m256i scale =
      _mm256_slli_epi64(_mm256_sub_epi64(kbits, _mm256_set1_epi64x(kShiftBits - 1023)), 52);
  return mul(p, _mm256_castsi256_pd(scale));
}

}  // namespace

// ---- the voice's per-tick work on its oscillators, four at a time ----

using strings::Coef;
using strings::Osc;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

inline bool same_bits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

}  // namespace

// How many of the first oscillators, in whole fours, have a squared magnitude above
// `keep_above` (the ones pruning surely keeps); stops at the first four with one that has not.
__attribute__((target("avx2"))) std::size_t surely_kept_avx2(const Osc* o, std::size_t n,
                                                             double keep_above) {
  const __m256d k = _mm256_set1_pd(keep_above);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d re = _mm256_set_pd(o[i + 3].re, o[i + 2].re, o[i + 1].re, o[i].re);
    const __m256d im = _mm256_set_pd(o[i + 3].im, o[i + 2].im, o[i + 1].im, o[i].im);
    const __m256d m2 = _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im));
    if (_mm256_movemask_pd(_mm256_cmp_pd(m2, k, _CMP_GT_OQ)) != 0xF) break;
  }
  return i;
}

// The step angles wscale·freq·2π/sr of the oscillators four at a time (the same operations in
// the same order as the scalar form, so the same bits); true when any differs from the kept one.
__attribute__((target("avx2"))) bool step_angles_avx2(const Osc* o, std::size_t n, double wscale,
                                                      double sr, double* w) {
  const __m256d vs = _mm256_set1_pd(wscale), tp = _mm256_set1_pd(kTwoPi), vr = _mm256_set1_pd(sr);
  __m256i differ = _mm256_setzero_si256();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d f = _mm256_set_pd(o[i + 3].freq, o[i + 2].freq, o[i + 1].freq, o[i].freq);
    const __m256d x = _mm256_div_pd(_mm256_mul_pd(_mm256_mul_pd(vs, f), tp), vr);
    _mm256_storeu_pd(w + i, x);
    const __m256d old = _mm256_set_pd(o[i + 3].w, o[i + 2].w, o[i + 1].w, o[i].w);
    const __m256i same = _mm256_cmpeq_epi64(_mm256_castpd_si256(x), _mm256_castpd_si256(old));
    differ = _mm256_or_si256(differ, _mm256_xor_si256(same, _mm256_set1_epi64x(-1)));
  }
  bool changed = !_mm256_testz_si256(differ, differ);
  for (; i < n; ++i) {
    w[i] = wscale * o[i].freq * kTwoPi / sr;
    changed |= !same_bits(w[i], o[i].w);
  }
  return changed;
}

// The per-sample log gains dlev − (decay + damping + bd + slide_decay)/sr + b2 of the
// oscillators, four at a time, for ticks without band damping or bend brightening (bd and b2
// both 0): the same operations in the same order as the scalar form.
__attribute__((target("avx2"))) void log_gains_avx2(const Osc* o, std::size_t n, double dlev,
                                                    double damping, double slide_decay, double sr,
                                                    double* e) {
  const __m256d vl = _mm256_set1_pd(dlev), vd = _mm256_set1_pd(damping),
                vs = _mm256_set1_pd(slide_decay), vr = _mm256_set1_pd(sr),
                zero = _mm256_setzero_pd();
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d d = _mm256_set_pd(o[i + 3].decay, o[i + 2].decay, o[i + 1].decay, o[i].decay);
    const __m256d loss = _mm256_add_pd(_mm256_add_pd(_mm256_add_pd(d, vd), zero), vs);
    _mm256_storeu_pd(e + i, _mm256_add_pd(_mm256_sub_pd(vl, _mm256_div_pd(loss, vr)), zero));
  }
  for (; i < n; ++i) {
    const double bd = 0.0, b2 = 0.0;
    e[i] = dlev - (o[i].decay + damping + bd + slide_decay) / sr + b2;
  }
}

// The steps (g·cos ω, g·sin ω) of the oscillators from their log gains `e`, four at a time;
// a gain is worked out again only where its log gain changed.
__attribute__((target("avx2"))) void steps_avx2(Osc* o, std::size_t n, const double* e, Coef* c) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d ve = _mm256_loadu_pd(e + i);
    const __m256d old =
        _mm256_set_pd(o[i + 3].log_gain, o[i + 2].log_gain, o[i + 1].log_gain, o[i].log_gain);
    const int same = _mm256_movemask_pd(
        _mm256_castsi256_pd(_mm256_cmpeq_epi64(_mm256_castpd_si256(ve), _mm256_castpd_si256(old))));
    __m256d g;
    if (same != 0xF && !g_library_gains.load(std::memory_order_relaxed)) {
      // A kept gain is exp_fast of its log gain too, so all four are written.
      alignas(32) double gl[4];
      const __m256d ax = _mm256_andnot_pd(k1(-0.0), ve);
      if (_mm256_movemask_pd(_mm256_cmp_pd(ax, k1(kExpLimit), _CMP_NLE_UQ)) == 0)
        _mm256_store_pd(gl, exp4(ve));
      else
        for (std::size_t l = 0; l < 4; ++l) gl[l] = exp_fast(e[i + l]);
      for (std::size_t l = 0; l < 4; ++l) {
        o[i + l].log_gain = e[i + l];
        o[i + l].gain = gl[l];
      }
      g = _mm256_load_pd(gl);
    } else {
      if (same != 0xF)
        for (std::size_t l = 0; l < 4; ++l)
          if (!((same >> l) & 1)) {
            o[i + l].log_gain = e[i + l];
            o[i + l].gain = std::exp(e[i + l]);
          }
      g = _mm256_set_pd(o[i + 3].gain, o[i + 2].gain, o[i + 1].gain, o[i].gain);
    }
    const __m256d cw = _mm256_set_pd(o[i + 3].cos_w, o[i + 2].cos_w, o[i + 1].cos_w, o[i].cos_w);
    const __m256d sw = _mm256_set_pd(o[i + 3].sin_w, o[i + 2].sin_w, o[i + 1].sin_w, o[i].sin_w);
    const __m256d a = _mm256_mul_pd(g, cw), b = _mm256_mul_pd(g, sw);
    // (a0, b0, a2, b2) and (a1, b1, a3, b3) into (a0, b0, a1, b1) and (a2, b2, a3, b3).
    const __m256d lo = _mm256_unpacklo_pd(a, b), hi = _mm256_unpackhi_pd(a, b);
    double* d = reinterpret_cast<double*>(c + i);
    _mm256_storeu_pd(d, _mm256_permute2f128_pd(lo, hi, 0x20));
    _mm256_storeu_pd(d + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
  }
  for (; i < n; ++i) {
    if (!same_bits(e[i], o[i].log_gain)) {
      o[i].log_gain = e[i];
      o[i].gain = gain_of(e[i]);
    }
    c[i] = Coef{o[i].gain * o[i].cos_w, o[i].gain * o[i].sin_w};
  }
}

}  // namespace fretverra_core::stream::oscs
