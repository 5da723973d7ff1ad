// The attack residual and the ping measured from synthetic recordings: a decaying noise burst
// beside a harmonic tone is found at its level and slope with the tone taken away; a long
// ringing tone between the partials is a ping, with its level and its 60 dB time.
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tools/piano_tables/residual.h"

namespace piano_tables {
namespace {

constexpr double RATE = 44100, F1 = 220;

// Nine harmonic partials of F1 (levels falling 3 dB a partial, a 30 ms raised-cosine onset)
// decaying `db_s` dB/s; and the root document that names them (late slope db_s).
std::vector<float> partials(double seconds, double db_s, nlohmann::json& root) {
  std::vector<float> out(std::size_t(seconds * RATE));
  root = {{"f1", F1}, {"B", 0.0}, {"partials", nlohmann::json::array()}};
  for (int n = 1; n <= 9; ++n)
    root["partials"].push_back({{"n", n},
                                {"freq", n * F1},
                                {"amp_db", -3.0 * (n - 1)},
                                {"decay", nullptr},
                                {"late_db_s", db_s}});
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    const double onset = t < 0.03 ? 0.5 - 0.5 * std::cos(M_PI * t / 0.03) : 1.0;
    double x = 0;
    for (int n = 1; n <= 9; ++n)
      x += std::pow(10.0, (-3.0 * (n - 1) + db_s * t) / 20.0) * std::sin(2 * M_PI * n * F1 * t + n);
    out[i] = float(0.1 * onset * x);
  }
  return out;
}

// Mean power of x over [from, to) seconds.
double power(const std::vector<float>& x, double from, double to) {
  double sum = 0;
  const auto a = std::size_t(from * RATE), b = std::size_t(to * RATE);
  for (std::size_t i = a; i < b; ++i) sum += double(x[i]) * x[i];
  return sum / double(b - a);
}

TEST(Residual, ANoiseBurstBesideATimeIsFoundWithTheToneTakenAway) {
  nlohmann::json root;
  const std::vector<float> tone = partials(0.6, -20.0, root);
  // A burst in band 18 (6639.5..7994.3 Hz): 160 sinusoids 6.25 Hz apart from 6800 Hz from the
  // start, falling 150 dB/s; Schroeder's phases keep its short-time power even.
  std::vector<float> burst(tone.size());
  const int K = 160;
  for (int k = 0; k < K; ++k) {
    const double f = 6800 + 6.25 * k, ph = -M_PI * k * k / K;
    for (std::size_t i = 0; i < burst.size(); ++i)
      burst[i] += float(0.0005 * std::sin(2 * M_PI * f * double(i) / RATE + ph));
  }
  const double s = -150.0;
  for (std::size_t i = 0; i < burst.size(); ++i)
    burst[i] *= float(std::pow(10.0, s * double(i) / RATE / 20.0));
  std::vector<float> both(tone.size());
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = tone[i] + burst[i];

  const nlohmann::json bands = residual_bands(both, {}, RATE, root);
  ASSERT_EQ(bands.size(), 24u);
  const nlohmann::json& b18 = bands[18];
  ASSERT_FALSE(b18.is_null());
  // The burst's variance at the first frame's centre against the tone's over 0.05..0.5 s, as
  // the rendering scales it (+10·log10 3).
  const double t0 = 256.0 / RATE;
  const double expected = 10 * std::log10(K * 0.5 * 0.0005 * 0.0005 / power(tone, 0.05, 0.5)) +
                          s * t0 + 10 * std::log10(3.0);
  EXPECT_NEAR(b18[0].get<double>(), expected, 1.0);
  EXPECT_LE(b18[1].get<double>(), t0 + 2 * 128 / RATE + 1e-4);  // at the start, but for ripple
  EXPECT_NEAR(b18[2].get<double>() / s, 1.0, 0.1);
  EXPECT_NEAR(b18[3].get<double>() / s, 1.0, 0.1);
  // Band 1 (93..156.5 Hz) has no bin at this rate. The partials are taken away: the bands of
  // partials 2, 5 and 7 (each near 0 dB with them) hold 25 dB less; the band above the burst,
  // 40 dB less than the burst.
  EXPECT_TRUE(bands[1].is_null());
  for (int b : {5, 8, 10}) {
    if (!bands[b].is_null()) {
      EXPECT_LT(bands[b][0].get<double>(), -25.0) << b;
    }
  }
  if (!bands[22].is_null()) {
    EXPECT_LT(bands[22][0].get<double>(), expected - 40);
  }

  // The same recording gives the same numbers.
  EXPECT_EQ(residual_bands(both, {}, RATE, root).dump(), bands.dump());
}

TEST(Ping, ATimeRingingLongerThanThePartialsIsAPing) {
  nlohmann::json root;
  const std::vector<float> tone = partials(2.0, -30.0, root);  // 60 dB in 2 s
  // A tone at 3100 Hz (between no partials: they end at 1980 Hz) ringing 60 dB in 4 s.
  std::vector<float> ring(tone.size());
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const double t = double(i) / RATE;
    ring[i] = float(0.003 * std::pow(10.0, -15.0 * t / 20.0) * std::sin(2 * M_PI * 3100 * t));
  }
  std::vector<float> both(tone.size());
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = tone[i] + ring[i];
  const nlohmann::json cells = ping_cells(both, {}, RATE, root);
  ASSERT_EQ(cells.size(), 5u);
  for (int b : {0, 2, 3, 4}) EXPECT_TRUE(cells[b].is_null()) << b;
  ASSERT_FALSE(cells[1].is_null());
  const double expected = 10 * std::log10(power(ring, 0.05, 0.15) / power(tone, 0.05, 0.5));
  EXPECT_NEAR(cells[1][0].get<double>(), expected, 1.0);
  EXPECT_NEAR(cells[1][1].get<double>() / 4.0, 1.0, 0.1);

  // Ringing no longer than the partials, it is none.
  root = nlohmann::json();
  const std::vector<float> slow = partials(2.0, -10.0, root);  // 60 dB in 6 s
  for (std::size_t i = 0; i < both.size(); ++i) both[i] = slow[i] + ring[i];
  EXPECT_TRUE(ping_cells(both, {}, RATE, root)[1].is_null()) << ping_cells(both, {}, RATE, root);
}

}  // namespace
}  // namespace piano_tables
