// Damped-phasor kernels: every sample each phasor (re, im) becomes (a·re − b·im, a·im + b·re)
// and the sum of the new imaginary parts is added to the output. The AVX2 kernels and the
// portable ones (two lanes at a time) use the same multiplies and the same association of
// additions, so both give bit-identical output.
#pragma once

#include <cstddef>

namespace fretverra_core::stream::strings {
struct Osc;
struct Coef;
}  // namespace fretverra_core::stream::strings

namespace fretverra_core::stream::oscs {

// Four phasors; the lanes are summed as (l0 + l1) + (l2 + l3) and added to out[i].
void quad_avx2(double re[4], double im[4], const double a[4], const double b[4], double* out,
               std::size_t n);
// Eight phasors as two independent groups of four: out[i] = sum2 + (sum1 + out[i]).
void quads2_avx2(double re[8], double im[8], const double a[8], const double b[8], double* out,
                 std::size_t n);
// Sixteen phasors: the same output, bit for bit, as quads2_avx2 on the first eight and then on
// the second eight, with twice the work in flight.
void quads4_avx2(double re[16], double im[16], const double a[16], const double b[16], double* out,
                 std::size_t n);

// The same recurrences two lanes at a time (SSE2, every x86-64 processor has it).
void quad_portable(double re[4], double im[4], const double a[4], const double b[4], double* out,
                   std::size_t n);
void quads2_portable(double re[8], double im[8], const double a[8], const double b[8], double* out,
                     std::size_t n);

// One phasor, one sample at a time: out[i] += im.
void single(double& re, double& im, double a, double b, double* out, std::size_t n);
// One to three phasors (`count`) at once: the same output, bit for bit, as `single` on each in
// turn.
void tail_avx2(double* re, double* im, const double* a, const double* b, std::size_t count,
               double* out, std::size_t n);

// Sine and cosine of a step angle to full double precision (within an ulp of the exact values):
// reduction by π/2 in three parts and odd/even polynomials on [−π/4, π/4]. The scalar form and
// the AVX2 form give identical results; angles beyond ±1e5 or not finite go to the C
// library in both.
void sin_cos(double w, double& s, double& c);
// n angles: eight at a time on AVX2 (the last few four at a time), or one by one.
void sin_cos_avx2(const double* w, double* s, double* c, std::size_t n);
void sin_cos_portable(const double* w, double* s, double* c, std::size_t n);

// e^x within a few ulps: x = k·ln 2 + r with |r| ≤ ln 2 / 2, e^r by its Taylor polynomial to
// degree 13, times 2^k. The scalar form and the AVX2 form (inside steps_avx2) give identical
// results; arguments beyond ±700 or not finite go to the C library in both.
double exp_fast(double x);
// The per-sample gain e^e of an oscillator: exp_fast, or the C library's exp while
// `library_gains` is on (tests compare renders made both ways).
double gain_of(double e);
// Makes the oscillators' gains come from the C library's exp (on) or from exp_fast (off, the
// default) for the whole process.
void library_gains(bool on);

// A voice's per-tick work on its n oscillators, four at a time on AVX2; each gives the same
// bits as the voice's scalar form.
// How many of the first oscillators, in whole fours, have a squared magnitude above
// `keep_above` (the ones pruning surely keeps); stops at the first four with one that has not.
std::size_t surely_kept_avx2(const strings::Osc* o, std::size_t n, double keep_above);
// The step angles wscale·freq·2π/sr into w; true when any differs from the kept one.
bool step_angles_avx2(const strings::Osc* o, std::size_t n, double wscale, double sr, double* w);
// The per-sample log gains dlev − (decay + damping + slide_decay)/sr into e, for ticks without
// band damping or bend brightening.
void log_gains_avx2(const strings::Osc* o, std::size_t n, double dlev, double damping,
                    double slide_decay, double sr, double* e);
// The steps (g·cos ω, g·sin ω) from the log gains e; a gain is worked out again only where its
// log gain changed.
void steps_avx2(strings::Osc* o, std::size_t n, const double* e, strings::Coef* c);

}  // namespace fretverra_core::stream::oscs
