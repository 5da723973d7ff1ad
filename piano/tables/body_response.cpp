// Smoothing the body's power, the feed share search and the early energy.
#include "piano/tables/body_response.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <numbers>
#include <numeric>

#include "base/result.h"

namespace ivorykit::regulate {

namespace {

// x · conj(y), written out (the library's product guards against infinities at some cost).
std::complex<double> times_conj(std::complex<double> x, std::complex<double> y) {
  // The two-term real and imaginary parts are those of x times the conjugate of y; no NaN or
  // infinity recovery is attempted.
  return {x.real() * y.real() + x.imag() * y.imag(), x.imag() * y.real() - x.real() * y.imag()};
}

// Squared magnitude |z|², written out, used wherever only power matters.
float norm2(cf32 z) { return z.real() * z.real() + z.imag() * z.imag(); }

// A per-bin value at position x = i + u, linear between bins i and i + 1 (values a and b).
template <typename T>
T lerp(T a, T b, float u) {
  return a + u * (b - a);
}

// A position between bins: i is the lower bin, u the fraction toward bin i + 1, and inside says
// whether both bins exist.
struct Pos {
  std::size_t i;
  float u;
  bool inside;
};

// Maps f to a fractional bin x = f / bin_hz. For example, bin_hz 10 and len 100 give f = 123 → i
// 12, u 0.3, while f = 995 gives x 99.5 and i 99, whose upper neighbour 100 is past the table, so
// it is outside.
Pos pos_of(double f, double bin_hz, std::size_t len) {
  const double x = f / bin_hz;
  // Written as a negated comparison so that a NaN x also lands outside.
  if (!(x < double(len))) return {0, 0.0f, false};
  // Below len, a positive x's integer part is its truncation (no call to floor).
  const std::size_t i = x > 0.0 ? std::size_t(x) : 0;
  // Interpolation needs bin i + 1 as well, so the last bin alone counts as outside.
  if (i + 1 >= len) return {i, 0.0f, false};
  return {i, float(x - double(i)), true};
}

}  // namespace

// A prefix sum makes each window's mean cost O(1). Bin j averages the half-open range [lo, hi).
// Its lower end is the smaller of j − 8 (clamped at 0) and j divided by the cube root of two. Its
// upper end is the larger of j + 9 and j times that root, plus one, capped at n. For j = 100 this
// gives lo 79 and hi 126, a mean of 47 bins. Since hi > j ≥ lo, the divisor is never zero, and n =
// 0 yields an empty table.
std::vector<float> BodyResponse::with_send(std::size_t n, std::span<const double> power) {
  VERRA_ASSERT(power.size() >= n);
  // c[j] is the sum of power[0..j), so c[hi] − c[lo] is the window's total; doubles keep long sums
  // from losing precision.
  std::vector<double> c(n + 1, 0.0);
  for (std::size_t j = 0; j < n; ++j) c[j + 1] = c[j] + power[j];
  const double third = std::cbrt(2.0);
  std::vector<float> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::size_t lo = std::min(j >= 8 ? j - 8 : 0, std::size_t(std::floor(double(j) / third)));
    const std::size_t hi =
        std::min(n, std::max(j + 9, std::size_t(std::floor(double(j) * third)) + 1));
    out[j] = float((c[hi] - c[lo]) / double(hi - lo));
  }
  return out;
}

// Full power is the mean over both channels of |full|². Body power is the mean of |full − base|²,
// the part base does not account for. Both are smoothed before the vectors are moved into the
// record.
BodyResponse BodyResponse::with_send(std::vector<cf32> full_left, std::vector<cf32> full_right,
                                     std::vector<cf32> base, double bin_hz) {
  const std::size_t n = full_left.size();
  VERRA_ASSERT(full_right.size() == n && base.size() == n);
  std::vector<double> full(n), body(n);
  for (std::size_t j = 0; j < n; ++j) {
    full[j] = double(norm2(full_left[j]) + norm2(full_right[j])) / 2.0;
    body[j] = double(norm2(full_left[j] - base[j]) + norm2(full_right[j] - base[j])) / 2.0;
  }
  BodyResponse r;
  r.full_power = with_send(n, full);
  r.body_power = with_send(n, body);
  // The moves come after both power tables were computed from these vectors; the bins below read
  // the record's members, so they must follow the moves.
  r.full_left = std::move(full_left);
  r.full_right = std::move(full_right);
  r.base = std::move(base);
  r.bins.resize(n);
  for (std::size_t j = 0; j < n; ++j)
    r.bins[j] = {r.base[j], r.full_left[j], r.full_right[j], r.full_power[j], r.body_power[j]};
  r.bin_hz = bin_hz;
  return r;
}

void BodyResponse::touch(double f) const {
  const Pos p = pos_of(f, bin_hz, bins.size());
  // Nothing is prefetched for a frequency look would refuse, so no address past the table is
  // formed.
  if (!p.inside) return;
  __builtin_prefetch(&bins[p.i]);
  __builtin_prefetch(&bins[p.i + 1]);
}

BinLook BodyResponse::look(double f) const {
  const Pos p = pos_of(f, bin_hz, bins.size());
  // Outside the tables the default BinLook, with inside false, is returned; full_power is not
  // carried in a BinLook.
  if (!p.inside) return {};
  const Bin& x0 = bins[p.i];
  const Bin& x1 = bins[p.i + 1];
  return {lerp(x0.base, x1.base, p.u), lerp(x0.full_left, x1.full_left, p.u),
          lerp(x0.full_right, x1.full_right, p.u), lerp(x0.body_power, x1.body_power, p.u), true};
}

float BodyResponse::feed_share(double f, float wl, float wr_re, float wr_im, float r) const {
  return feed_share(look(f), wl, wr_re, wr_im, r);
}

// The model has K = (wl + wr) / 4 and base-only outputs L0 = wl + K·b and R0 = wr + K·b. D is the
// smoothed reference level: |K|² times the smoothed body power, plus the mean base-only power.
// g(s) is the RMS output level with a share s of the body part, relative to √D. The result is 1
// when g(1) already lies in [1/r, r]. Otherwise the largest passing s on a 1/32 grid is refined by
// bisection. If none passes, the grid share closest to 1 in ratio is returned.
float BodyResponse::feed_share(const BinLook& at, float wl, float wr_re, float wr_im,
                               float r) const {
  if (!at.inside) return 1.0f;
  const cf32 wr(wr_re, wr_im);
  const cf32 K = (cf32(wl) + wr) / 4.0f;
  const cf32 b = at.base;
  const cf32 L0 = cf32(wl) + K * b;
  const cf32 R0 = wr + K * b;
  const float D = norm2(K) * at.body_power + (norm2(L0) + norm2(R0)) / 2.0f;
  // A zero or NaN reference gives no ratio to keep, so the full share is returned.
  if (!(D > 0.0f)) return 1.0f;
  const cf32 QL = K * (at.full_left - b);
  const cf32 QR = K * (at.full_right - b);
  auto g = [&](float s) { return std::sqrt((norm2(L0 + s * QL) + norm2(R0 + s * QR)) / 2.0f / D); };
  auto within = [&](float v) { return 1.0f / r <= v && v <= r; };
  if (within(g(1.0f))) return 1.0f;
  // s = 1 counts among the tried shares: it was tried first. |ln g| is compared as
  // max(g, 1/g), which orders alike without a logarithm.
  auto deviation = [](float v) { return std::max(v, 1.0f / v); };
  float best = 1.0f, best_dev = deviation(g(1.0f));
  // The walk goes downward from 31/32, so the first passing s is the largest passing grid point.
  for (int k = 31; k >= 0; --k) {
    const float s = float(k) / 32.0f;
    const float gs = g(s);
    if (within(gs)) {
      // outer is the grid point just above s, which has already failed: k = 31 pairs with s = 1,
      // tested first. 12 halvings narrow the gap to 1/32 / 4096, and inner always stays a passing
      // share.
      float inner = s, outer = float(k + 1) / 32.0f;
      for (int i = 0; i < 12; ++i) {
        const float mid = (inner + outer) / 2.0f;
        if (within(g(mid))) inner = mid;
        else outer = mid;
      }
      return inner;
    }
    const float dev = deviation(gs);
    // The comparison is strict while s falls, so on a tie the larger share is kept.
    if (dev < best_dev) {
      best = s;
      best_dev = dev;
    }
  }
  return best;
}

double BodyResponse::early_energy(std::span<const EarlyPartial> partials) const {
  // With empty spans the order and the looks are both worked out inside.
  return early_energy(partials, {}, {});
}

// Each partial's left and right weights gain K times the body feed, interpolated between base and
// full by its share. Its complex amplitude is scaled by those weights. The energy over [0, ½] s of
// the summed complex envelopes is then taken pairwise. Only pairs at most 40 Hz apart are counted,
// and the total is halved. Empty input gives 0.
double BodyResponse::early_energy(std::span<const EarlyPartial> partials,
                                  std::span<const std::size_t> given_order,
                                  std::span<const BinLook> looks) const {
  if (partials.empty()) return 0.0;
  using cd = std::complex<double>;
  struct Item {
    double f, r;
    cd l, rr;
    double half_decay;  // e^(−r/2)
    cd turn;            // e^(iπf): the half-second turn of the partial
  };
  // The items by rising frequency (ties in partial order): made in that order, so that the
  // tables are walked one way.
  std::vector<std::size_t> own_order;
  std::span<const std::size_t> order = given_order;
  // A given order is used only when its length matches; its contents are not checked.
  if (order.size() != partials.size()) {
    own_order.resize(partials.size());
    std::iota(own_order.begin(), own_order.end(), std::size_t{0});
    std::stable_sort(own_order.begin(), own_order.end(), [&](std::size_t a, std::size_t b) {
      // strong_order gives doubles a total order, so the sort stays well defined even with a NaN
      // frequency.
      return std::strong_order(partials[a].freq, partials[b].freq) < 0;
    });
    order = own_order;
  }
  // looks is indexed by partial index, not by sorted position, hence looks[order[n]] below.
  const bool looked = looks.size() == partials.size();
  std::vector<Item> items;
  items.reserve(partials.size());
  if (!looked)
    for (std::size_t n = 0; n < std::min(partials.size(), TOUCH_AHEAD); ++n)
      touch(partials[order[n]].freq);
  for (std::size_t n = 0; n < partials.size(); ++n) {
    // Prefetching runs TOUCH_AHEAD partials ahead in frequency order, only when the tables are
    // read here.
    if (!looked && n + TOUCH_AHEAD < partials.size()) touch(partials[order[n + TOUCH_AHEAD]].freq);
    const EarlyPartial& p = partials[order[n]];
    cf32 wl(p.wl), wr(p.wr_re, p.wr_im);
    const BinLook at = looked ? looks[order[n]] : look(p.freq);
    if (at.inside) {
      const cf32 K = (wl + wr) / 4.0f;
      const cf32 b = at.base;
      const cf32 fl = at.full_left;
      const cf32 fr = at.full_right;
      // A share of exactly 1 uses the full response as is, without the interpolation arithmetic.
      const cf32 bl = p.share == 1.0f ? fl : b + p.share * (fl - b);
      const cf32 br = p.share == 1.0f ? fr : b + p.share * (fr - b);
      wl += K * bl;
      wr += K * br;
    }
    const cd a(p.re, p.im);
    const double ph = std::numbers::pi * p.freq;
    items.push_back({p.freq, p.decay, a * cd(wl), a * cd(wr), std::exp(-p.decay / 2.0),
                     cd(std::cos(ph), std::sin(ph))});
  }
  constexpr double TAU = 2.0 * std::numbers::pi;
  double sum = 0.0;
  // Items are sorted by frequency, so once b is more than 40 Hz above a, every later j is too; the
  // break also fires on NaN.
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& a = items[i];
    for (std::size_t j = i; j < items.size(); ++j) {
      const Item& b = items[j];
      if (!(b.f - a.f <= 40.0)) break;
      // I = ∫₀^½ e^((−d + iΔω)t) dt = (e^((−d + iΔω)/2) − 1) / (−d + iΔω), the end value from
      // the partials' own half-second factors.
      const double d = a.r + b.r;
      // The end value e^((−d + i·dw)/2) is half_decay_a·half_decay_b times turn_a·conj(turn_b),
      // since e^(iπf) is e^(i·2πf·½).
      const double dw = TAU * (a.f - b.f);
      const double zz = d * d + dw * dw;
      cd I;
      // Near z = 0 the integral's limit is ½, the length of the span; this avoids 0/0 when a
      // partial with zero decay meets itself.
      if (std::sqrt(zz) / 2.0 < 1e-9) {
        I = 0.5;
      } else {
        const cd t = times_conj(a.turn, b.turn);
        const double m = a.half_decay * b.half_decay;
        const double nr = m * t.real() - 1.0, ni = m * t.imag();
        // (nr + i·ni) / (−d + i·dw)
        I = cd((nr * -d + ni * dw) / zz, (ni * -d - nr * dw) / zz);
      }
      const cd c = times_conj(a.l, b.l) + times_conj(a.rr, b.rr);
      // Re(c·I). Off-diagonal pairs count twice because the (j, i) term is the conjugate of the
      // (i, j) term and has the same real part.
      const double term = c.real() * I.real() - c.imag() * I.imag();
      sum += j == i ? term : 2.0 * term;
    }
  }
  // Rounding could leave a tiny negative total, so it is clamped before halving.
  return std::max(sum, 0.0) * 0.5;
}

}  // namespace ivorykit::regulate
