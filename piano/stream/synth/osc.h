// The damped complex oscillator every ringing sound of the piano engine is made of, and the
// kernels that render many samples of it at once: a phasor multiplied by a fixed step per sample
// whose imaginary part is the signal. Eight 32-bit lanes run the recurrence with the step's 8th
// power; the segment's end phasor is computed in 64 bits from its start, so the 32-bit error never
// outlives a segment. The AVX2 and portable forms give the same bits.
#pragma once

#include <array>
#include <bit>
#include <complex>
#include <cstdint>
#include <span>
#include <utility>

namespace ivorykit::stream::synth {

using Complex = std::complex<double>;

// a·b with the products and sums in this order (no library special cases, no fused multiply-add).
inline Complex mul(Complex a, Complex b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// True when both values have the same bits.
inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
inline bool same_bits(Complex a, Complex b) {
  return same_bits(a.real(), b.real()) && same_bits(a.imag(), b.imag());
}

// zⁿ by square-and-multiply over the bits of n; z⁰ = 1.
Complex power(Complex z, std::uint64_t n);

// Where an oscillator sounds: the left channel gets f·Im(p), the right g·Im(p) + h·Re(p).
// Made with f² + g² + h² = 2; the centred triple is (1, 1, 0).
struct Triple {
  float f = 1.0f, g = 1.0f, h = 0.0f;
  bool left_only() const { return g == 0.0f && h == 0.0f; }
  bool right_only() const { return f == 0.0f && h == 0.0f; }
  bool operator==(const Triple&) const = default;
};

// The two powers of a step the kernels read.
struct Powers {
  Complex step8;   // z⁸, the lanes' step
  Complex step_n;  // zⁿ, the segment's step
};

inline constexpr double ALL_ONES = std::bit_cast<double>(~std::uint64_t{0});

// One damped oscillator.
struct Osc {
  double re = 0.0, im = 0.0;  // the phasor at the next sample to render
  Complex free{};             // per-sample step with the free decay
  Complex damped{};           // per-sample step with the damper's extra decay
  double blend = 0.0;         // −σ_damper / rate
  float right = 1.0f;         // g
  float quad = 0.0f;          // h
  Complex cached_step{ALL_ONES, ALL_ONES};
  Complex step8{};
  Complex step_n{};
  std::uint64_t cached_n = ~std::uint64_t{0};
  double pedal_amount = ALL_ONES;
  Complex pedal_step{};
  float left = 1.0f;  // f
  float less = 0.0f;  // share taken back out of the body feed
  std::uint8_t strand = 255;

  Complex phasor() const { return {re, im}; }
  void set_phasor(Complex p) {
    re = p.real();
    im = p.imag();
  }
  Triple triple() const { return {left, right, quad}; }
  // Brings step8 and step_n up to date for n samples of step z (free when nothing changed).
  Powers powers(Complex z, std::uint64_t n);
};

// Adds Im of the oscillator (phasor p, step z) to `out`; returns p·zⁿ, n = out's length.
Complex add_osc(Complex p, Complex z, const Powers& cache, std::span<float> out);
// The same into two channels placed by the triple, over the shorter buffer's length.
Complex add_osc_stereo(Complex p, Complex z, const Powers& cache, const Triple& t,
                       std::span<float> left, std::span<float> right);

// One oscillator of a pair (or a gliding single): its phasor, step, powers, triple and, when not
// empty, its per-sample gain row (at least as long as the buffers).
struct Voiced {
  Complex p;
  Complex z;
  Powers cache;
  Triple triple;
  std::span<const float> gains;
};

// Two oscillators in one pass into `left` (mono, `right` empty: unit gain, the triple ignored) or
// into `left` and `right`; returns both new phasors. The same bits as rendering them one after the
// other.
std::pair<Complex, Complex> add_osc_pair(const Voiced& a, const Voiced& b, std::span<float> left,
                                         std::span<float> right);
// Four oscillators in one pass into the mono buffer `out` at unit gain (triples and gain rows
// ignored); returns their new phasors. The same bits as rendering them one after the other.
std::array<Complex, 4> add_osc_quad(const Voiced& a, const Voiced& b, const Voiced& c,
                                    const Voiced& d, std::span<float> out);
// Three oscillators in one pass into both channels placed by their triples or, with `right`
// empty, into `left` at unit gain (gain rows ignored); returns their new phasors. The same bits as
// rendering them one after the other.
std::array<Complex, 3> add_osc_three(const Voiced& a, const Voiced& b, const Voiced& c,
                                     std::span<float> left, std::span<float> right);
// One oscillator with its gain row (mono when `right` is empty).
Complex add_osc_gliding(const Voiced& a, std::span<float> left, std::span<float> right);

// Glides each gain toward its target by k per sample (gain ← gain + k·(target − gain)), writing
// row i of `out` (rows of n values) for gain i; the gains end at their rows' last values.
void land_gains(std::span<float> gains, std::span<const float> targets, float k,
                std::span<float> out, std::size_t n);

// A voice partial routed by its triple: mono into `left`; left-only and right-only triples into
// their own buffers at unit gain; others into `left` and `right`. Returns the new phasor (the
// oscillator's own is left as it was); n is `left`'s length.
Complex run_osc(Osc& o, Complex z, bool stereo, std::span<float> left, std::span<float> right,
                std::span<float> left_only, std::span<float> right_only);
// Adds `less`·(a·Im + b·Re) of the oscillator to `out` ((left + right)/2 of its sound, scaled);
// the phasor is not advanced. Nothing when `less` is 0.
void add_less(Osc& o, Complex z, bool stereo, std::span<float> out);

// The lane kernels; the AVX2 ones only where the processor has AVX2. Tests compare both forms.
namespace lanes {
struct Job {
  const Voiced* osc[4];
  int count;  // 1, 2, or without gain rows 3 or 4 (mono)
  float* left;
  float* right;  // null: mono
  std::size_t n;
  Complex out[4];
};
void render_portable(Job& job);
void render_avx2(Job& job);
void land_portable(float* gains, const float* targets, std::size_t count, float k, float* out,
                   std::size_t n);
void land_avx2(float* gains, const float* targets, std::size_t count, float k, float* out,
               std::size_t n);
}  // namespace lanes

}  // namespace ivorykit::stream::synth
