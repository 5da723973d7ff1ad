/*
 * Runs banks of complex phasors that each turn by a fixed complex factor every sample, and adds
 * the sum of their imaginary parts into an output buffer. Each kernel loads the phasors' real and
 * imaginary parts, multiplies each by a + ib once per frame, and adds the new imaginary sum to
 * out[i], accumulating rather than overwriting. It then writes the advanced state back, so the
 * next call continues where this one stopped. The portable SSE kernels group the lane additions in
 * the same order as the AVX2 ones, and single does the same work for one phasor.
 */
#include "engine/stream/oscs.h"

#include <immintrin.h>

namespace fretverra_core::stream::oscs {

namespace {

// One step of four phasors held as two SSE pairs: A = lanes (0, 2), B = lanes (1, 3), so that
// A + B = (l0 + l1, l2 + l3) keeps the kernels' association of the lane sum.
struct Pairs {
  // ra and ia hold lanes 0 and 2 of the current real and imaginary parts, and rb and ib hold lanes
  // 1 and 3; these change every step.
  __m128d ra, ia, rb, ib;
  // The factors a and b, split into the same lanes; they stay fixed for the whole call.
  __m128d aa, ba, ab, bb;
};

// _mm_set_pd takes the high lane first, so each pair holds element 0 (or 1) in the low lane and
// element 2 (or 3) in the high lane.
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

// Puts each lane back at its original index, the inverse of load_pairs, so the caller's arrays
// hold the advanced state.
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
  // Complex multiply (r + i m)(a + i b): the new real part is a r - b m and the new imaginary part
  // is a m + b r. Both are computed from the old values before either is replaced. For example,
  // r=1, m=0, a=0, b=1 gives r=0, m=1, and the next step gives r=-1, m=0.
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
    // Forms (l0 + l1) + (l2 + l3) in the low lane and adds it to out[i]. out must hold n doubles
    // and is added into, not cleared.
    __m128d sum = _mm_add_sd(s, _mm_unpackhi_pd(s, s));
    _mm_store_sd(out + i, _mm_add_sd(_mm_load_sd(out + i), sum));
  }
  // Saves the advanced phasors; with n = 0 they come back unchanged.
  store_pairs(p, re, im);
}

void quads2_portable(double re[8], double im[8], const double a[8], const double b[8],
                     double* out, std::size_t n) {
  Pairs p = load_pairs(re, im, a, b);
  // Elements 4..7 form a second group of four, stepped independently with the same grouping.
  Pairs q = load_pairs(re + 4, im + 4, a + 4, b + 4);
  for (std::size_t i = 0; i < n; ++i) {
    __m128d s1 = step_pairs(p);
    __m128d s2 = step_pairs(q);
    // (sum1, sum2) = (s1.lo + s1.hi, s2.lo + s2.hi)
    __m128d sums = _mm_add_pd(_mm_unpacklo_pd(s1, s2), _mm_unpackhi_pd(s1, s2));
    // Adds sum1 to out[i] first and sum2 on top of that, the same order the AVX2 version uses.
    __m128d o = _mm_add_sd(sums, _mm_load_sd(out + i));
    o = _mm_add_sd(_mm_unpackhi_pd(sums, sums), o);
    _mm_store_sd(out + i, o);
  }
  store_pairs(p, re, im);
  store_pairs(q, re + 4, im + 4);
}

__attribute__((target("avx2"))) void quad_avx2(double re[4], double im[4], const double a[4],
                                               const double b[4], double* out, std::size_t n) {
  __m256d r = _mm256_loadu_pd(re);
  __m256d m = _mm256_loadu_pd(im);
  const __m256d va = _mm256_loadu_pd(a);
  const __m256d vb = _mm256_loadu_pd(b);
  for (std::size_t i = 0; i < n; ++i) {
    // The same complex step as step_pairs, over all four lanes at once.
    __m256d nr = _mm256_sub_pd(_mm256_mul_pd(va, r), _mm256_mul_pd(vb, m));
    __m256d nm = _mm256_add_pd(_mm256_mul_pd(va, m), _mm256_mul_pd(vb, r));
    r = nr;
    m = nm;
    // (l0 + l1, l2 + l3) then their sum.
    __m256d h = _mm256_hadd_pd(nm, nm);
    // hadd gives the lane pairs, then (l0 + l1) + (l2 + l3), matching the grouping in
    // quad_portable.
    __m128d s = _mm_add_sd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
    _mm_store_sd(out + i, _mm_add_sd(_mm_load_sd(out + i), s));
  }
  _mm256_storeu_pd(re, r);
  _mm256_storeu_pd(im, m);
}

__attribute__((target("avx2"))) void quads2_avx2(double re[8], double im[8], const double a[8],
                                                 const double b[8], double* out, std::size_t n) {
  __m256d r1 = _mm256_loadu_pd(re), m1 = _mm256_loadu_pd(im);
  __m256d r2 = _mm256_loadu_pd(re + 4), m2 = _mm256_loadu_pd(im + 4);
  const __m256d a1 = _mm256_loadu_pd(a), b1 = _mm256_loadu_pd(b);
  const __m256d a2 = _mm256_loadu_pd(a + 4), b2 = _mm256_loadu_pd(b + 4);
  for (std::size_t i = 0; i < n; ++i) {
    __m256d nr1 = _mm256_sub_pd(_mm256_mul_pd(a1, r1), _mm256_mul_pd(b1, m1));
    __m256d nm1 = _mm256_add_pd(_mm256_mul_pd(a1, m1), _mm256_mul_pd(b1, r1));
    __m256d nr2 = _mm256_sub_pd(_mm256_mul_pd(a2, r2), _mm256_mul_pd(b2, m2));
    __m256d nm2 = _mm256_add_pd(_mm256_mul_pd(a2, m2), _mm256_mul_pd(b2, r2));
    r1 = nr1;
    m1 = nm1;
    r2 = nr2;
    m2 = nm2;
    // hadd gives (g1 l0+l1, g2 l0+l1, g1 l2+l3, g2 l2+l3); low half + high half = (sum1, sum2).
    __m256d h = _mm256_hadd_pd(nm1, nm2);
    // Low half plus high half gives (sum1, sum2) with the same grouping as quads2_portable; then
    // out[i] + sum1 is formed, and sum2 is added last.
    __m128d sums = _mm_add_pd(_mm256_castpd256_pd128(h), _mm256_extractf128_pd(h, 1));
    __m128d o = _mm_add_sd(sums, _mm_load_sd(out + i));
    o = _mm_add_sd(_mm_unpackhi_pd(sums, sums), o);
    _mm_store_sd(out + i, o);
  }
  _mm256_storeu_pd(re, r1);
  _mm256_storeu_pd(im, m1);
  _mm256_storeu_pd(re + 4, r2);
  _mm256_storeu_pd(im + 4, m2);
}

// Scalar form for one phasor: the same rotation, adding the imaginary part to each out[i] and
// storing the final state back through the references.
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

}  // namespace fretverra_core::stream::oscs
