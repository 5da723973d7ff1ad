/*
 * Renders complex oscillators, each a phasor multiplied by a step z every sample. The add_osc
 * family packs one to four voices into a lane job, run at each call on the AVX2 or the portable
 * path, and returns the job's out values. Osc::powers caches z⁸ and zⁿ for the block length and
 * recomputes only when z or n changes. run_osc and add_less pick the call from the oscillator's
 * triple.
 */
#include "piano/stream/synth/osc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/cpu.h"

namespace ivorykit::stream::synth {

// Square-and-multiply: n = 13 = 1101b gives r = z·z⁴·z⁸, and the last squaring is skipped once n
// runs out.
Complex power(Complex z, std::uint64_t n) {
  Complex r{1.0, 0.0};
  Complex b = z;
  while (n != 0) {
    if ((n & 1) != 0) r = mul(r, b);
    n >>= 1;
    if (n != 0) b = mul(b, b);
  }
  return r;
}

namespace {

// zⁿ as power(z, n) computes it, from the first three squares it would make: b holds z, z², z⁴
// and z⁸ (each the square of the one before).
Complex power_from(const Complex (&b)[4], std::uint64_t n) {
  Complex r{1.0, 0.0};
  // The low four bits use the given squares and the rest keep squaring from z⁸, in the same order
  // as power, so the result matches it bit for bit.
  for (int k = 0; k < 4 && n != 0; ++k, n >>= 1)
    if ((n & 1) != 0) r = mul(r, b[k]);
  if (n == 0) return r;
  Complex x = b[3];
  while (n != 0) {
    x = mul(x, x);
    if ((n & 1) != 0) r = mul(r, x);
    n >>= 1;
  }
  return r;
}

}  // namespace

Powers Osc::powers(Complex z, std::uint64_t n) {
  // A new step rebuilds z², z⁴ and z⁸ and reuses them for zⁿ. A new n alone recomputes zⁿ from
  // scratch, and an unchanged step and length cost nothing.
  if (!same_bits(z, cached_step)) {
    const Complex z2 = mul(z, z);
    const Complex z4 = mul(z2, z2);
    step8 = mul(z4, z4);
    cached_step = z;
    step_n = power_from({z, z2, z4, step8}, n);
    cached_n = n;
  } else if (n != cached_n) {
    step_n = power(z, n);
    cached_n = n;
  }
  return {step8, step_n};
}

namespace {

void render(lanes::Job& job) {
  if (verra::use_avx2()) {
    lanes::render_avx2(job);
  } else {
    lanes::render_portable(job);
  }
}

std::size_t shared_length(std::span<float> left, std::span<float> right) {
  // An empty right means mono; otherwise the shorter length is rendered.
  return right.empty() ? left.size() : std::min(left.size(), right.size());
}

}  // namespace

Complex add_osc(Complex p, Complex z, const Powers& cache, std::span<float> out) {
  const Voiced v{p, z, cache, Triple{}, {}};
  // The job always holds four voice pointers. The count after them matches the real voices in each
  // call, and the spare slots repeat one of them.
  lanes::Job job{{&v, &v, &v, &v}, 1, out.data(), nullptr, out.size(), {}};
  render(job);
  return job.out[0];
}

Complex add_osc_stereo(Complex p, Complex z, const Powers& cache, const Triple& t,
                       std::span<float> left, std::span<float> right) {
  const Voiced v{p, z, cache, t, {}};
  // Both channels get the shorter of their two lengths.
  lanes::Job job{
      {&v, &v, &v, &v}, 1, left.data(), right.data(), std::min(left.size(), right.size()), {}};
  render(job);
  return job.out[0];
}

std::pair<Complex, Complex> add_osc_pair(const Voiced& a, const Voiced& b, std::span<float> left,
                                         std::span<float> right) {
  lanes::Job job{{&a, &b, &b, &b},           2, left.data(), right.empty() ? nullptr : right.data(),
                 shared_length(left, right), {}};
  render(job);
  return {job.out[0], job.out[1]};
}

std::array<Complex, 4> add_osc_quad(const Voiced& a, const Voiced& b, const Voiced& c,
                                    const Voiced& d, std::span<float> out) {
  lanes::Job job{{&a, &b, &c, &d}, 4, out.data(), nullptr, out.size(), {}};
  render(job);
  return {job.out[0], job.out[1], job.out[2], job.out[3]};
}

std::array<Complex, 3> add_osc_three(const Voiced& a, const Voiced& b, const Voiced& c,
                                     std::span<float> left, std::span<float> right) {
  lanes::Job job{{&a, &b, &c, &c},           3, left.data(), right.empty() ? nullptr : right.data(),
                 shared_length(left, right), {}};
  render(job);
  return {job.out[0], job.out[1], job.out[2]};
}

Complex add_osc_gliding(const Voiced& a, std::span<float> left, std::span<float> right) {
  lanes::Job job{{&a, &a, &a, &a},           1, left.data(), right.empty() ? nullptr : right.data(),
                 shared_length(left, right), {}};
  render(job);
  return job.out[0];
}

void land_gains(std::span<float> gains, std::span<const float> targets, float k,
                std::span<float> out, std::size_t n) {
  const std::size_t count = std::min(gains.size(), targets.size());
  if (n == 0 || count == 0) return;
  // out needs count·n floats: 3 gains over 64 samples need 192, and fewer abort.
  if (out.size() < count * n) std::abort();  // a table too short for its rows
  if (verra::use_avx2()) {
    lanes::land_avx2(gains.data(), targets.data(), count, k, out.data(), n);
  } else {
    lanes::land_portable(gains.data(), targets.data(), count, k, out.data(), n);
  }
}

Complex run_osc(Osc& o, Complex z, bool stereo, std::span<float> left, std::span<float> right,
                std::span<float> left_only, std::span<float> right_only) {
  // The powers follow the block length, left.size().
  const Powers pw = o.powers(z, left.size());
  const Complex p = o.phasor();
  const Triple t = o.triple();
  if (!stereo) return add_osc(p, z, pw, left);
  // A one-sided triple renders mono into its one-sided buffer, cut to the left's length, and skips
  // the stereo path; mono output uses left alone.
  if (t.left_only()) return add_osc(p, z, pw, left_only.first(left.size()));
  if (t.right_only()) return add_osc(p, z, pw, right_only.first(left.size()));
  return add_osc_stereo(p, z, pw, t, left, right);
}

void add_less(Osc& o, Complex z, bool stereo, std::span<float> out) {
  // A less of zero adds nothing.
  if (o.less == 0.0f) return;
  double a = 1.0, b = 0.0;
  if (stereo) {
    const Triple t = o.triple();
    if (t.left_only() || t.right_only()) {
      // a = (f + g)/2 and b = h/2 set the rotation; one side alone gives 1/√2 through float, half
      // of 1.4142135.
      a = static_cast<double>(static_cast<float>(1.0 / std::sqrt(2.0)));
    } else {
      a = (static_cast<double>(t.f) + static_cast<double>(t.g)) / 2.0;
      b = static_cast<double>(t.h) / 2.0;
    }
  }
  const Powers pw = o.powers(z, out.size());
  // The phasor is turned by (a, b), scaled by less and rendered with the same powers.
  const Complex rotated = mul(mul(o.phasor(), Complex{a, b}), Complex{o.less, 0.0});
  add_osc(rotated, z, pw, out);
}

}  // namespace ivorykit::stream::synth
