// The body response: its smoothed power tables, the feed share search and the early energy.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"
#include "piano/tables/body_response.h"

namespace ivorykit::regulate {
namespace {

using cd = std::complex<double>;
constexpr double TAU = 2.0 * std::numbers::pi;

// A body of a few resonances over a flat bypass: full = base + Σ modes, right a little apart.
BodyResponse resonant_body(std::size_t bins, double bin_hz) {
  // Builds three spectra per bin: the flat bypass b, and left and right responses that add four
  // resonances to it.
  std::vector<cf32> l(bins), r(bins), b(bins);
  // Each row is {centre Hz, multiplier, peak gain}: h = gain / (1 + j·multiplier·(f/centre −
  // centre/f)) peaks at its gain where f equals the centre, e.g. 6 at 180 Hz; std::max keeps bin 0
  // from dividing by zero.
  const double modes[][3] = {{180, 12, 6}, {410, 25, 4}, {1030, 40, 3}, {2400, 30, 2}};
  for (std::size_t i = 0; i < bins; ++i) {
    const double f = double(i) * bin_hz;
    cd sum = 0, sum_r = 0;
    for (const auto& m : modes) {
      const cd h = m[2] / cd(1.0, m[1] * (f / m[0] - m[0] / std::max(f, 1.0)));
      sum += h;
      // The right channel's body part is the left's rotated by 0.3 rad, so the two channels differ
      // only in the phase of the body, not in its magnitude.
      sum_r += h * std::polar(1.0, 0.3);
    }
    // With a real bypass of 0.5, full minus base gives back the mode sum up to float rounding.
    b[i] = cf32(0.5f, 0.0f);
    l[i] = cf32(b[i] + cf32(sum));
    r[i] = cf32(b[i] + cf32(sum_r));
  }
  return BodyResponse::with_send(std::move(l), std::move(r), std::move(b), bin_hz);
}

TEST(BodyResponse, SmoothingWindows) {
  std::vector<double> p(200);
  verra::SplitMix64 g(3);
  for (double& x : p) x = g.uniform();
  // The one-vector overload returns the smoothed power; each case checks a bin against the plain
  // mean over the half-open window [lo, hi), e.g. bin 100 averages p[79..125], 47 values, and
  // windows are clipped at 0 and 200.
  const std::vector<float> s = BodyResponse::with_send(p.size(), p);
  // (bin, lo, hi) from the window rule: at least 8 bins and a third of an octave each side.
  const std::size_t cases[][3] = {{0, 0, 9},      {5, 0, 14},      {8, 0, 17},     {30, 22, 39},
                                  {100, 79, 126}, {180, 142, 200}, {199, 157, 200}};
  for (const auto& c : cases) {
    double sum = 0;
    for (std::size_t j = c[1]; j < c[2]; ++j) sum += p[j];
    EXPECT_FLOAT_EQ(s[c[0]], float(sum / double(c[2] - c[1]))) << c[0];
  }
  // A flat power stays flat.
  const std::vector<double> flat(64, 2.5);
  for (float v : BodyResponse::with_send(flat.size(), flat)) EXPECT_FLOAT_EQ(v, 2.5f);
}

TEST(BodyResponse, TablesFromTheResponses) {
  const BodyResponse br = resonant_body(300, 10.0);
  std::vector<double> full(300), body(300);
  for (std::size_t j = 0; j < 300; ++j) {
    // Full power is the mean of both channels' squared magnitudes; body power is the same for the
    // response minus the bypass.
    full[j] = (std::norm(cd(br.full_left[j])) + std::norm(cd(br.full_right[j]))) / 2;
    body[j] = (std::norm(cd(br.full_left[j] - br.base[j])) +
               std::norm(cd(br.full_right[j] - br.base[j]))) /
              2;
  }
  // Smoothed by the same rule, these must match the stored tables within a relative 1e-5.
  const std::vector<float> f = BodyResponse::with_send(300, full),
                           b = BodyResponse::with_send(300, body);
  for (std::size_t j = 0; j < 300; ++j) {
    EXPECT_NEAR(br.full_power[j], f[j], 1e-5 * f[j]);
    EXPECT_NEAR(br.body_power[j], b[j], 1e-5 * b[j]);
  }
}

// The level ratio g(s) written out from the definitions, in doubles.
double ratio(const BodyResponse& br, double f, double wl, cd wr, double s) {
  // Linear interpolation between bins i and i+1 needs f below the last bin, so i+1 stays in range.
  const double x = f / br.bin_hz;
  const std::size_t i = std::size_t(x);
  const double u = x - double(i);
  auto at = [&](const std::vector<cf32>& v) { return cd(v[i]) + u * (cd(v[i + 1]) - cd(v[i])); };
  const double bp = br.body_power[i] + u * (br.body_power[i + 1] - br.body_power[i]);
  // K carries the bypass and the body into both channels; D is the reference power built from the
  // smoothed body power, while the numerator uses the actual body scaled by the share s.
  const cd K = (wl + wr) / 4.0, b = at(br.base);
  const cd L0 = wl + K * b, R0 = wr + K * b;
  const double D = std::norm(K) * bp + (std::norm(L0) + std::norm(R0)) / 2;
  const cd QL = K * (at(br.full_left) - b), QR = K * (at(br.full_right) - b);
  return std::sqrt((std::norm(L0 + s * QL) + std::norm(R0 + s * QR)) / 2 / D);
}

TEST(BodyResponse, FeedShareKeepsTheLevelWithinTolerance) {
  const BodyResponse br = resonant_body(400, 10.0);
  const float r = 1.1885022f;
  int reduced = 0;
  // With 400 bins of 10 Hz the tables end at 3990 Hz, so the sweep up to 3900 Hz stays inside
  // them.
  for (double f = 50; f < 3900; f += 7.3) {
    const float share = br.feed_share(f, 1.0f, 0.8f, 0.3f, r);
    ASSERT_GE(share, 0.0f);
    ASSERT_LE(share, 1.0f);
    const double g1 = ratio(br, f, 1.0, cd(0.8, 0.3), 1.0);
    // When the full share already lands in [1/r, r], no reduction is allowed and the share must be
    // exactly 1.
    if (g1 >= 1 / r && g1 <= r) {
      EXPECT_EQ(share, 1.0f) << f;
      continue;
    }
    // The share is the first coarse step within tolerance, refined outward.
    int k = 31;
    while (k >= 0) {
      const double g = ratio(br, f, 1.0, cd(0.8, 0.3), k / 32.0);
      if (g >= 1 / r && g <= r) break;
      --k;
    }
    if (k < 0) continue;  // none within: checked below on chosen cases
    ++reduced;
    EXPECT_GE(share, k / 32.0f) << f;
    EXPECT_LT(share, (k + 1) / 32.0f) << f;
    const double g = ratio(br, f, 1.0, cd(0.8, 0.3), share);
    EXPECT_GE(g, 1 / r * (1 - 1e-5)) << f;
    EXPECT_LE(g, r * (1 + 1e-5)) << f;
    // One refinement step of 1/65536 past the share must not be comfortably inside the band, so
    // the refinement went out to the band's edge.
    const double past = ratio(br, f, 1.0, cd(0.8, 0.3), share + 1.0 / 32 / 2048);
    EXPECT_FALSE(past >= 1 / r * (1 + 1e-5) && past <= r * (1 - 1e-5)) << f;
  }
  // At least six frequencies must need a reduced share, so the search is exercised at all.
  EXPECT_GT(reduced, 5);
}

TEST(BodyResponse, FeedShareEdges) {
  const BodyResponse br = resonant_body(100, 10.0);
  // Above the last bin (and at it): the whole share.
  EXPECT_EQ(br.feed_share(995.0, 1, 1, 0, 1.2f), 1.0f);
  // With 100 bins of 10 Hz the tables end at 990 Hz, so both frequencies lie past the end.
  EXPECT_EQ(br.feed_share(5000.0, 1, 1, 0, 1.2f), 1.0f);
  // A tolerance below 1 accepts nothing: the share with the smallest |ln g| among those tried.
  for (double f : {180.0, 410.0, 600.0}) {
    // A tolerance of 0.9 makes the band [1/0.9, 0.9] empty.
    const float s = br.feed_share(f, 1, 1, 0, 0.9f);
    double best = 1e300;
    float want = 1.0f;
    // The expected share keeps only strict improvements by more than 1e-6 while scanning down from
    // 32/32, so ties go to the larger share.
    for (int k = 32; k >= 0; --k) {
      const double d = std::fabs(std::log(ratio(br, f, 1, 1, k / 32.0)));
      if (d < best - 1e-6) {
        best = d;
        want = k / 32.0f;
      }
    }
    EXPECT_EQ(s, want) << f;
  }
  // No body at all: g(1) = 1 is within any tolerance of 1 or more.
  BodyResponse none = BodyResponse::with_send(
      std::vector<cf32>(50, 1.0f), std::vector<cf32>(50, 1.0f), std::vector<cf32>(50, 1.0f), 10.0);
  // With all three spectra equal, full minus base is zero, so the body terms vanish and g is 1 for
  // any share.
  EXPECT_EQ(none.feed_share(120, 1, 1, 0, 1.0f), 1.0f);
}

// Both channels' signal integrated over 0.5 s at a fine step.
double integrated(const std::vector<EarlyPartial>& ps, const std::vector<cd>& wls,
                  const std::vector<cd>& wrs) {
  // A step of 5 µs over 100000 midpoints covers 0.5 s.
  const double dt = 1.0 / 200000.0;
  double sum = 0;
  for (std::size_t n = 0; n < 100000; ++n) {
    const double t = (double(n) + 0.5) * dt;
    double l = 0, r = 0;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      // Each partial is a complex amplitude that turns at freq and decays at decay; its channel
      // signal is the real part after the channel's complex weight.
      const cd c =
          cd(ps[i].re, ps[i].im) * std::polar(std::exp(-ps[i].decay * t), TAU * ps[i].freq * t);
      l += (c * wls[i]).real();
      r += (c * wrs[i]).real();
    }
    sum += (l * l + r * r) * dt;
  }
  return sum;
}

TEST(BodyResponse, EarlyEnergyPastTheLastBinMatchesTheSignal) {
  // The partials at 220–260 Hz lie past the 100 Hz end, so their weights are wl and wr alone, with
  // no body term.
  const BodyResponse br = resonant_body(50, 2.0);  // tables end at 100 Hz
  verra::SplitMix64 g(17);
  std::vector<EarlyPartial> ps;
  std::vector<cd> wls, wrs;
  for (int i = 0; i < 6; ++i) {
    const double a = 0.2 + g.uniform(), ph = TAU * g.uniform();
    const float wl = float(0.5 + g.uniform()), wre = float(g.uniform()),
                wim = float(g.uniform() - 0.5);
    ps.push_back({a * std::cos(ph), a * std::sin(ph), 220 + 40 * g.uniform(), 6 * g.uniform(), wre,
                  wim, wl, 0.7f});
    wls.push_back(cd(wl));
    wrs.push_back(cd(wre, wim));
  }
  const double want = integrated(ps, wls, wrs);
  // A 1% margin covers the finite step and the 0.5 s window.
  EXPECT_NEAR(br.early_energy(ps), want, 0.01 * want);
}

TEST(BodyResponse, EarlyEnergyThroughTheBodyMatchesTheSignal) {
  const BodyResponse br = resonant_body(400, 10.0);
  std::vector<EarlyPartial> ps{{0.6, 0.2, 401.0, 2.0, 0.9f, 0.1f, 1.0f, 1.0f},
                               {0.3, -0.4, 415.5, 5.0, 0.9f, 0.1f, 1.0f, 0.25f},
                               {0.1, 0.1, 430.0, 0.5, 0.4f, -0.2f, 1.2f, 0.0f}};
  std::vector<cd> wls, wrs;
  for (const EarlyPartial& p : ps) {
    const double x = p.freq / br.bin_hz;
    const std::size_t i = std::size_t(x);
    const double u = x - double(i);
    auto at = [&](const std::vector<cf32>& v) { return cd(v[i]) + u * (cd(v[i + 1]) - cd(v[i])); };
    // Same weight as in ratio: direct path plus K·(base + share·(full − base)), interpolated at
    // the partial's frequency.
    const cd wr(p.wr_re, p.wr_im), K = (double(p.wl) + wr) / 4.0, b = at(br.base);
    wls.push_back(double(p.wl) + K * (b + double(p.share) * (at(br.full_left) - b)));
    wrs.push_back(wr + K * (b + double(p.share) * (at(br.full_right) - b)));
  }
  const double want = integrated(ps, wls, wrs);
  EXPECT_NEAR(br.early_energy(ps), want, 0.01 * want);
}

TEST(BodyResponse, EarlyEnergyEdges) {
  const BodyResponse br = resonant_body(50, 2.0);
  EXPECT_EQ(br.early_energy({}), 0.0);
  // One undamped partial above the last bin: |a|²·(wl² + |wr|²)/4.
  const EarlyPartial one{0.3, 0.4, 500, 0, 0.6f, 0.8f, 0.7f, 1};
  // |a|² = 0.09 + 0.16 = 0.25, wl² = 0.49 and |wr|² = 0.36 + 0.64 = 1, giving 0.25·1.49/4 =
  // 0.093125.
  EXPECT_NEAR(br.early_energy(std::vector{one}), 0.25 * (0.49 + 1.0) / 4, 1e-7);
  // Beating is counted up to 40 Hz apart, not beyond.
  auto pair = [&](double df) {
    std::vector<EarlyPartial> ps{{1, 0, 300, 1, 1, 0, 1, 1}, {1, 0, 300 + df, 1, 1, 0, 1, 1}};
    const double alone = br.early_energy(std::vector{ps[0]}) + br.early_energy(std::vector{ps[1]});
    return br.early_energy(ps) - alone;
  };
  // The difference from the two partials alone is their cross term: exactly zero at 41 Hz apart,
  // nonzero at 39 Hz.
  EXPECT_EQ(pair(41), 0.0);
  EXPECT_NE(pair(39), 0.0);
  // The list's order does not matter.
  std::vector<EarlyPartial> ps;
  ps.reserve(40);
  verra::SplitMix64 g(5);
  for (int i = 0; i < 40; ++i)
    ps.push_back({g.uniform(), g.uniform() - 0.5, 40 + 400 * g.uniform(), 3 * g.uniform(),
                  float(g.uniform()), 0.2f, 1, float(g.uniform())});
  std::vector<EarlyPartial> sorted = ps;
  // The energies are compared for exact equality on two freshly built bodies, so the result must
  // not depend on the order of the partials at all.
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.freq < b.freq; });
  EXPECT_EQ(resonant_body(400, 10.0).early_energy(ps),
            resonant_body(400, 10.0).early_energy(sorted));
}

}  // namespace
}  // namespace ivorykit::regulate
