#include "amp/cab/cab.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "amp/amp_params.h"
#include "base/random.h"

namespace tubeverra::cab {
namespace {

// Sets TUBEVERRA_CAB for one scope and puts back what was there.
class CabEnv {
 public:
  explicit CabEnv(const char* value) {
    if (const char* old = std::getenv("TUBEVERRA_CAB")) old_ = old;
    if (value) setenv("TUBEVERRA_CAB", value, 1);
    else unsetenv("TUBEVERRA_CAB");
  }
  ~CabEnv() {
    if (old_) setenv("TUBEVERRA_CAB", old_->c_str(), 1);
    else unsetenv("TUBEVERRA_CAB");
  }

 private:
  std::optional<std::string> old_;
};

// The amplifier's settings at their table defaults, with some changed.
ParamGetter settings(const std::map<std::string, double>& over) {
  std::map<std::string, double> p;
  for (const AmpParam& row : AMP_PARAMS) p[std::string(row.name)] = row.default_;
  for (auto& [k, v] : over) p[k] = v;
  return [p](std::string_view name) { return p.at(std::string(name)); };
}

TEST(CabFft, MatchesTheDefinitionAndInverts) {
  const std::size_t n = 64;
  verra::SplitMix64 rng(1);
  std::vector<double> re(n), im(n);
  for (std::size_t i = 0; i < n; ++i) re[i] = rng.uniform() - 0.5, im[i] = rng.uniform() - 0.5;
  auto fr = re, fi = im;
  fft(fr, fi, false);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> s{};
    for (std::size_t t = 0; t < n; ++t)
      s +=
          std::complex<double>(re[t], im[t]) * std::polar(1.0, -2.0 * M_PI * double(k * t % n) / n);
    EXPECT_NEAR(fr[k], s.real(), 1e-12);
    EXPECT_NEAR(fi[k], s.imag(), 1e-12);
  }
  fft(fr, fi, true);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(fr[i], re[i], 1e-15);
    EXPECT_NEAR(fi[i], im[i], 1e-15);
  }
}

TEST(CabOverride, ParseRules) {
  struct Case {
    const char* text;
    const char* name;
    double want;
  };
  const Case cases[] = {
      {"fb=500", "fb", 500},
      {"fb=x,fb=500", "fb", 500},
      {"fb=300,fb=500", "fb", 300},
      {"fb = 500", "fb", -1},
      {" fb=500", "fb", -1},
      {"FB=500", "fb", -1},
      {"eta=0.7,fb=2e3", "fb", 2000},
      {"fb", "fb", -1},
      {"fb=", "fb", -1},
      {"nocal=1,,fb=12", "fb", 12},
      {"fb=1=2,fb=4", "fb", 4},
      {"fb=-3.5", "fb", -3.5},
      {"fb=+7", "fb", 7},
      {"fb=0x10", "fb", -1},
      {"", "fb", -1},
      {"fbx=1,fb=2", "fb", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(over_value_in(c.text, c.name, -1), c.want) << c.text;

  {
    CabEnv env(nullptr);
    EXPECT_EQ(over_value("fb", 42), 42);
  }
  {
    CabEnv env("fb=7");
    EXPECT_EQ(over_value("fb", 42), 7);
  }
  {
    CabEnv env("fb=7,\xff");
    EXPECT_EQ(over_value("fb", 42), 42);  // not text
  }
}

TEST(CabRecord, SettingsSelectAndClamp) {
  EXPECT_EQ(Cabinet::from_params(settings({})).key(48000, 2048),
            "(1, 0.13, 2, 1.0, 0.5, 0, 3.0, 0.3, 400.0, 0.0, false);48000;2048");
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", 2.5}})).radius, 0.103);  // 2x10
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", 2.5}})).speakers, 2u);
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", -0.4}})).radius, 0.084);
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", NAN}})).radius, 0.084);
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", 99}})).speakers, 8u);
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", 6}})).back, 1u);
  EXPECT_EQ(Cabinet::from_params(settings({{"cab_speakers", 6}, {"cab_back", 2}})).back, 2u);
  const Cabinet c = Cabinet::from_params(settings({{"cab_size", 9},
                                                   {"cab_cone", -1},
                                                   {"cab_mic", 2.6},
                                                   {"cab_mic_distance", 0},
                                                   {"cab_mic_place", 5}}));
  EXPECT_EQ(c.size, 1.6);
  EXPECT_EQ(c.cone, 0.0);
  EXPECT_EQ(c.mic, 2u);
  EXPECT_EQ(c.mic_distance, 1.0);
  EXPECT_EQ(c.mic_place, 1.0);
  EXPECT_EQ(Cabinet::of_row(7).key(44100.5, 16),
            "(1, 0.165, 1, 1.0, 0.5, 0, 3.0, 0.3, 280.0, 0.0, false);44100.5;16");
}

TEST(CabRecord, ResponseLength) {
  EXPECT_EQ(response_length(44100), 2048u);
  EXPECT_EQ(response_length(48000), 2048u);
  EXPECT_EQ(response_length(88200), 2048u);
  EXPECT_EQ(response_length(96000), 4096u);
  EXPECT_EQ(response_length(192000), 8192u);
  EXPECT_EQ(response_length(40), 1u);
  EXPECT_EQ(response_length(100), 4u);
}

TEST(CabSpectrum, ZeroAtDcAndAboveTheTopAndPortedIsClosed) {
  CabEnv env(nullptr);
  for (std::size_t row = 0; row < CABINET_ROWS; ++row) {
    // Every type, with the settings at their ends in turn.
    Cabinet c = Cabinet::of_row(row);
    c.cone = row % 2 ? 1.0 : 0.0;
    c.mic = row % 3;
    c.mic_distance = row % 4 < 2 ? 1.0 : 30.0;
    c.mic_place = row % 5 < 2 ? 0.0 : 1.0;
    c.size = row % 2 ? 0.6 : 1.6;
    const double rate = 48000;
    const std::size_t n = 4096;
    const auto s = c.spectrum(rate, n, true);
    ASSERT_EQ(s.size(), n / 2 + 1);
    EXPECT_EQ(s[0], Complex{});
    for (std::size_t k = 1; k <= n / 2; ++k) {
      if (k * rate / n > 20500) {
        EXPECT_EQ(s[k], Complex{});
      } else {
        EXPECT_TRUE(std::isfinite(s[k].real()) && std::abs(s[k]) > 0) << row << " bin " << k;
      }
    }
    c.back = 1;
    const auto closed = c.spectrum(rate, n, true);
    c.back = 3;
    EXPECT_EQ(closed, c.spectrum(rate, n, true));
  }
}

TEST(CabSpectrum, MicrophoneFilters) {
  const auto db = [](unsigned mic, double f) {
    return 20 * std::log10(std::abs(mic_filter(mic, f)));
  };
  // Dynamic: presence peak near 5.5 kHz, low end cut at 60 Hz, top cut at 13 kHz.
  EXPECT_GT(db(0, 5500), 3.5);
  EXPECT_LT(db(0, 20), -15);
  EXPECT_LT(db(0, 20000), db(0, 5500) - 8);
  // Ribbon: dark, a mild dip at 3 kHz, the lows kept further down than the dynamic.
  EXPECT_LT(db(1, 12000), -6);
  EXPECT_LT(db(1, 3000), 0.5);
  EXPECT_GT(db(1, 40), db(0, 40) + 6);
  // Condenser: nearly flat through the midrange, +2 dB air at 10 kHz.
  for (double f : {100.0, 300.0, 1000.0, 3000.0}) EXPECT_NEAR(db(2, f), 0, 1.0) << f;
  EXPECT_GT(db(2, 10000), 0.5);
  EXPECT_GT(db(2, 15000), db(1, 15000) + 10);
  // A peak filter is exactly its gain at its centre: with the others' contributions divided out.
  const Complex rib = mic_filter(1, 3000);
  const double x = 3000.0 / 9000.0, y = 3000.0 / 30.0;
  const Complex lp = 1.0 / Complex(1 - x * x, x / 0.6), hp = -y * y / Complex(1 - y * y, y / 0.7);
  EXPECT_NEAR(std::abs(rib / (lp * hp)), std::pow(10.0, -1.0 / 20), 1e-12);
}

TEST(CabSpectrum, SeededBreakupAndBoxModes) {
  CabEnv env(nullptr);
  const Cabinet a = Cabinet::of_row(1), b = Cabinet::of_row(3);  // 1x10 and 2x10: one radius
  const auto ma = breakup_modes(a), mb = breakup_modes(b);
  ASSERT_EQ(ma.size(), 14u);
  for (std::size_t i = 0; i < ma.size(); ++i) {
    EXPECT_EQ(ma[i].freq, mb[i].freq);
    const double base = 700 * 0.13 / a.radius;
    EXPECT_GE(ma[i].freq, base * std::pow(10.0, (i + 0.2) / 14.0));
    EXPECT_LE(ma[i].freq, base * std::pow(10.0, (i + 0.8) / 14.0));
    EXPECT_GE(ma[i].q, 13.0);
    EXPECT_LE(ma[i].q, 17.0);
    EXPECT_TRUE(ma[i].angular >= 1 && ma[i].angular <= 3);
    EXPECT_TRUE(ma[i].radial >= 1 && ma[i].radial <= 2);
    EXPECT_GE(ma[i].amp, 1.5 * 0.5 * 0.5);
    EXPECT_LE(ma[i].amp, 1.5 * 0.5 * 1.5);
  }
  EXPECT_NE(breakup_modes(Cabinet::of_row(2))[0].freq, ma[0].freq);
  {
    CabEnv few("moden=3,modek=0");
    const auto m3 = breakup_modes(a);
    ASSERT_EQ(m3.size(), 3u);
    EXPECT_EQ(m3[0].amp, 0.0);
    CabEnv none("moden=-2");
    EXPECT_TRUE(breakup_modes(a).empty());
  }
  // Box: every standing wave at or under 4 kHz; the lowest is the width's half wave.
  const Cabinet box = Cabinet::of_row(6);
  const auto modes = box_modes(box);
  ASSERT_FALSE(modes.empty());
  double lowest = 1e9;
  for (const BoxMode& m : modes) {
    EXPECT_LE(m.omega, 2 * M_PI * 4000 + 1e-9);
    EXPECT_EQ(m.q, 16.0);
    lowest = std::min(lowest, m.omega / (2 * M_PI));
  }
  // Four speakers placed symmetrically cancel every wave odd across the width or height, so
  // the lowest standing wave left is the full wave across the 0.67 m width.
  const double width = 2 * 0.13 + 0.33 + 0.08;
  EXPECT_NEAR(lowest, 2 * 171.5 / width, 1e-9);

  // With no break-up modes, details change a closed box (standing waves) but not an open one.
  CabEnv no_modes("moden=0");
  Cabinet open = Cabinet::of_row(2);
  EXPECT_EQ(open.spectrum(48000, 4096, true), open.spectrum(48000, 4096, false));
  open.back = 1;
  EXPECT_NE(open.spectrum(48000, 4096, true), open.spectrum(48000, 4096, false));
}

TEST(CabCalibration, FlatCorrectionsGiveUnity) {
  std::array<double, BANDS> zero{};
  for (const Complex& v : correction_filter(zero, 48000, 4096)) {
    EXPECT_NEAR(v.real(), 1.0, 1e-12);
    EXPECT_NEAR(v.imag(), 0.0, 1e-12);
  }
}

TEST(CabCalibration, ReferenceLandsOnTheTargets) {
  CabEnv env(nullptr);
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const std::size_t n = 8192;
    auto s = Cabinet::reference().spectrum(rate, n, false);
    const auto cal = calibration(rate, n);
    for (std::size_t k = 0; k < s.size(); ++k) s[k] *= (*cal)[k];
    const auto levels = band_levels(s, rate, n);
    // The correction is interpolated between band centres and moves the 400-1200 Hz
    // reference itself, so the bands land near, not on, their targets.
    double worst = 0, mean = 0;
    for (std::size_t b = 0; b < BANDS; ++b) {
      worst = std::max(worst, std::fabs(levels[b] - BAND_TARGETS[b]));
      mean += std::fabs(levels[b] - BAND_TARGETS[b]) / BANDS;
    }
    EXPECT_LT(worst, 1.5) << rate;
    EXPECT_LT(mean, 0.55) << rate;
    EXPECT_EQ(calibration(rate, n), cal);  // kept
  }
}

TEST(CabResponse, LengthFadeAndUnitMidBand) {
  CabEnv env(nullptr);
  const Cabinet cab = Cabinet::from_params(settings({}));
  const auto full = cab.impulse_response(48000, 1024);
  ASSERT_EQ(full.size(), 1024u);
  // The same transform size (4096) serves lengths up to 2048: shorter responses are the
  // longer one's first samples, faded over their last quarter; 3 samples or fewer unfaded.
  const auto three = cab.impulse_response(48000, 3);
  ASSERT_EQ(three.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(three[i], full[i]);
  const auto four = cab.impulse_response(48000, 4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(four[i], full[i]);
  EXPECT_EQ(four[3], 0.5 * full[3]);
  const auto part = cab.impulse_response(48000, 256);
  for (int i = 0; i < 192; ++i) EXPECT_EQ(part[i], full[i]);
  for (int i = 0; i < 64; ++i)
    EXPECT_DOUBLE_EQ(part[192 + i], full[192 + i] * 0.5 * (1 + std::cos(M_PI * (i + 0.5) / 64)));

  // Unit mean magnitude over 500..2000 Hz, measured on the response itself.
  const auto longer = cab.impulse_response(48000, 8192);
  const std::size_t n = 16384;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  std::copy(longer.begin(), longer.end(), re.begin());
  fft(re, im, false);
  double sum = 0, count = 0;
  for (std::size_t k = 0; k <= n / 2; ++k) {
    const double f = k * 48000.0 / n;
    if (f >= 500 && f <= 2000) sum += std::hypot(re[k], im[k]), count += 1;
  }
  EXPECT_NEAR(sum / count, 1.0, 0.01);
  // The sound travels from the cone to the microphone before it arrives (about d / 343 s).
  const std::size_t onset =
      std::max_element(longer.begin(), longer.end(),
                       [](double a, double b) { return std::fabs(a) < std::fabs(b); }) -
      longer.begin();
  EXPECT_GE(onset, 3u);
  EXPECT_LT(onset, 40u);
}

TEST(CabResponse, BuildsOnSeveralThreadsAgree) {
  CabEnv env(nullptr);
  Cabinet cab = Cabinet::of_row(4);
  cab.mic_place = 0.77;
  std::vector<std::vector<double>> got(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = cab.impulse_response(44100, 2048); });
  for (auto& t : threads) t.join();
  for (const auto& r : got) EXPECT_EQ(r, got[0]);
  EXPECT_EQ(cab.impulse_response(44100, 2048), got[0]);
}

TEST(CabResponse, CacheKeyOverridesAndFlush) {
  CabEnv env(nullptr);
  ResponseCache& cache = response_cache();
  Cabinet cab = Cabinet::of_row(0);
  cab.cone = 0.25;
  const auto first = cab.impulse_response(48000, 1024);
  std::size_t kept;
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    kept = cache.kept.size();
    EXPECT_EQ(cache.kept.count(cab.key(48000, 1024)), 1u);
  }
  {
    // Overrides are read at every use but are not part of the key: the kept response stays,
    // a new one follows them.
    CabEnv fb("fb=300");
    EXPECT_EQ(cab.impulse_response(48000, 1024), first);
    const auto moved = cab.impulse_response(48000, 512);
    EXPECT_NE(std::vector<double>(moved.begin(), moved.begin() + 300),
              std::vector<double>(first.begin(), first.begin() + 300));
    CabEnv nocal("nocal=1");
    const auto raw = cab.impulse_response(48000, 768);
    EXPECT_NE(std::vector<double>(raw.begin(), raw.begin() + 300),
              std::vector<double>(first.begin(), first.begin() + 300));
  }
  const auto plain = cab.impulse_response(48000, 640);
  EXPECT_EQ(std::vector<double>(plain.begin(), plain.begin() + 300),
            std::vector<double>(first.begin(), first.begin() + 300));
  {
    std::lock_guard<std::mutex> hold(cache.lock);
    EXPECT_EQ(cache.kept.size(), kept + 3);
  }

  // Fill to 257 entries with cheap responses (a high rate leaves few bins under 20.5 kHz),
  // then one more new response empties the cache first.
  CabEnv cheap("nocal=1,moden=0");
  double rate = 400000;
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(cache.lock);
      if (cache.kept.size() == RESPONSE_CACHE_LIMIT + 1) break;
    }
    cab.impulse_response(rate, 8);
    rate += 1;
  }
  cab.impulse_response(rate, 8);
  std::lock_guard<std::mutex> hold(cache.lock);
  ASSERT_EQ(cache.kept.size(), 1u);
  EXPECT_EQ(cache.kept.begin()->first, cab.key(rate, 8));
}

}  // namespace
}  // namespace tubeverra::cab
