#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "dsp/fft.h"
#include "dsp/reverb_irs.h"
#include "dsp/room_types.h"

namespace rv = fretverra_core::reverb;
using fretverra_core::dsp::ReverbSpec;

namespace {

ReverbSpec make_spec(std::size_t character, double decay = 1.6, double size = 0.5,
                     double predelay = 0.012, double brightness = 0.5) {
  ReverbSpec s;
  s.amount = 0.3;
  s.decay = decay;
  s.size = size;
  s.predelay = predelay;
  s.brightness = brightness;
  s.character = character;
  return s;
}

double energy(const std::vector<float>& x) {
  double e = 0.0;
  for (float v : x) e += double(v) * double(v);
  return e;
}

// Mean energy of the two ears' responses to a centred source.
double centred_energy(const rv::Irs& irs) {
  const auto& r = irs.responses;
  double e = 0.0;
  for (std::size_t i = 0; i < r[0].size(); ++i) {
    const double l = double(r[0][i]) + double(r[2][i]);
    const double rr = double(r[1][i]) + double(r[3][i]);
    e += l * l + rr * rr;
  }
  return e / 2.0;
}

// A response's spectrum, from which band-limited energy signals are taken: a raised-cosine
// window over +-`width` octaves around `centre` Hz (smooth, so it spreads little energy in time).
struct Spectrum {
  explicit Spectrum(const std::vector<float>& x)
      : len(x.size()), n(std::bit_ceil(x.size() * 2)), bins(n / 2 + 1) {
    verra::dsp::AlignedVec<double> t(n, 0.0);
    std::copy(x.begin(), x.end(), t.begin());
    verra::dsp::fft_r2c(n, t.data(), bins.data());
  }
  std::vector<double> band_energy(double rate, double centre, double width) const {
    verra::dsp::AlignedVec<verra::dsp::cf64> s(bins.begin(), bins.end());
    for (std::size_t k = 0; k < s.size(); ++k) {
      const double u =
          k == 0 ? 1e9 : std::fabs(std::log2(double(k) * rate / double(n) / centre)) / width;
      const double w = u < 1.0 ? std::cos(0.5 * M_PI * u) : 0.0;
      s[k] *= w * w;
    }
    verra::dsp::AlignedVec<double> back(n);
    verra::dsp::fft_c2r(n, s.data(), back.data());
    std::vector<double> e(len);
    for (std::size_t i = 0; i < len; ++i) e[i] = back[i] * back[i];
    return e;
  }
  std::size_t len, n;
  verra::dsp::AlignedVec<verra::dsp::cf64> bins;
};

// Reverberation time from the Schroeder integral of an energy signal: the line fitted to the
// decay curve between `from_db` and `to_db` below its start, extended to 60 dB.
double schroeder_rt(const std::vector<double>& e, double rate, double from_db, double to_db) {
  std::vector<double> edc(e.size());
  double s = 0.0;
  for (std::size_t i = e.size(); i-- > 0;) edc[i] = (s += e[i]);
  const double total = edc[0];
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < edc.size(); ++i) {
    const double db = 10.0 * std::log10(edc[i] / total);
    if (db > from_db || db < to_db) continue;
    const double t = double(i) / rate;
    sx += t, sy += db, sxx += t * t, sxy += t * db, ++n;
  }
  const double slope = (double(n) * sxy - sx * sy) / (double(n) * sxx - sx * sx);
  return -60.0 / slope;
}

TEST(ReverbIrs, CharactersChooseTheGenerator) {
  for (std::size_t ch : {0u, 29u, 64u}) {
    const auto s = make_spec(ch, 0.5);
    auto a = rv::irs(s, 16000.0, 5);
    ASSERT_EQ(a->shape, rv::Irs::Shape::Parallel) << ch;
    ASSERT_EQ(a->responses.size(), 2u);
    EXPECT_EQ(a->responses[0], rv::first_generator(s, 16000.0, 5, rv::FIRST_SALT_LEFT));
    EXPECT_EQ(a->responses[1], rv::first_generator(s, 16000.0, 5, rv::FIRST_SALT_RIGHT));
    EXPECT_NE(a->responses[0], a->responses[1]);
  }
}

// Every room: four equal responses of at most 14 s + 1 frame, finite, and a centred source's
// mean energy at the two ears is 1.
TEST(ReverbIrs, EveryRoomIsTrueStereoAndNormalised) {
  for (std::size_t ch = 1; ch <= 28; ++ch) {
    const auto irs = rv::room_model(make_spec(ch, 0.8, 0.4), 16000.0, 3);
    ASSERT_EQ(irs.shape, rv::Irs::Shape::TrueStereo) << ch;
    ASSERT_EQ(irs.responses.size(), 4u);
    for (const auto& r : irs.responses) {
      ASSERT_EQ(r.size(), irs.responses[0].size()) << ch;
      ASSERT_TRUE(std::all_of(r.begin(), r.end(), [](float v) { return std::isfinite(v); })) << ch;
    }
    EXPECT_LE(irs.responses[0].size(), 14u * 16000u + 1u);
    EXPECT_NEAR(centred_energy(irs), 1.0, 1e-4) << rv::ROOM_TYPES[ch - 1].name;
  }
  // The longest decay is cut at 14 s.
  const auto longest = rv::room_model(make_spec(22, 10.0, 1.0), 8000.0, 3);
  EXPECT_EQ(longest.responses[0].size(), 14u * 8000u + 1u);
}

TEST(ReverbIrs, FirstGeneratorIsCutAtSixSecondsWithUnitEnergy) {
  const auto r = rv::first_generator(make_spec(0, 10.0, 1.0, 0.08), 8000.0, 1, rv::FIRST_SALT_LEFT);
  EXPECT_EQ(r.size(), 6u * 8000u + 1u);
  EXPECT_NEAR(energy(r), 1.0, 1e-5);
  const auto s = rv::first_generator(make_spec(0, 0.3), 48000.0, 1, rv::FIRST_SALT_RIGHT);
  EXPECT_NEAR(energy(s), 1.0, 1e-5);
}

TEST(ReverbIrs, DeterministicForASeed) {
  const auto s = make_spec(15, 1.0);
  const auto a = rv::room_model(s, 24000.0, 42);
  const auto b = rv::room_model(s, 24000.0, 42);
  const auto c = rv::room_model(s, 24000.0, 43);
  EXPECT_EQ(a.responses, b.responses);
  ASSERT_EQ(c.responses[0].size(), a.responses[0].size());  // same envelopes, other noise
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NE(a.responses[i], c.responses[i]);
  // Same envelope: the energy of the second half agrees within the noise's spread.
  const std::size_t h = a.responses[0].size() / 4;
  const std::vector<float> ta(a.responses[0].begin() + h, a.responses[0].end());
  const std::vector<float> tc(c.responses[0].begin() + h, c.responses[0].end());
  EXPECT_NEAR(energy(ta) / energy(tc), 1.0, 0.25);
}

// The measured decay time of each octave band against the band's target: Schroeder
// integration of the energy of the four responses of three seeds, windowed around the band's
// centre (half an octave wide up to 250 Hz, a quarter above, where the bands' neighbours decay
// at much other rates), fitted from -5 to -25 dB. Bands 1..7 within 10%; the outer bands, whose
// noise also holds everything below 63 Hz or above 16 kHz and which the high-pass and the top of
// the spectrum cut, within 25%.
TEST(ReverbIrs, BandDecayTimesMatchTheirTargets) {
  const double rate = 48000.0;
  for (std::size_t ch : {15u, 23u, 6u}) {  // Concert Hall, Plate, Studio
    const auto spec = make_spec(ch, 1.6, 0.5, 0.01, 0.5);
    const auto target = rv::band_times(spec, ch);
    std::vector<std::vector<double>> e(9);
    for (uint64_t seed : {99u, 100u, 101u}) {
      const auto irs = rv::room_model(spec, rate, seed);
      for (const auto& r : irs.responses) {
        const auto spectrum = Spectrum(r);
        for (std::size_t b = 0; b < 9; ++b) {
          const auto be =
              spectrum.band_energy(rate, 63.0 * std::exp2(double(b)), b <= 2 ? 0.25 : 0.125);
          e[b].resize(be.size(), 0.0);
          for (std::size_t i = 0; i < be.size(); ++i) e[b][i] += be[i];
        }
      }
    }
    for (std::size_t b = 0; b < 9; ++b) {
      const double rt = schroeder_rt(e[b], rate, -5.0, -25.0);
      const double tol = (b == 0 || b == 8) ? 0.25 : 0.1;
      if (std::getenv("IRS_TEST_VERBOSE")) {
        std::printf("char %zu band %zu target %.3f measured %.3f (%.1f%%)\n", ch, b, target.rt[b],
                    rt, 100.0 * (rt / target.rt[b] - 1.0));
      }
      EXPECT_NEAR(rt / target.rt[b], 1.0, tol) << "character " << ch << " band " << b;
    }
  }
}

// Decay 0.2 in the first generator: the tail falls 60 dB in 0.2 s (fitted past the early taps;
// the low-pass cutoff gliding down makes the broadband decay a few percent steeper).
TEST(ReverbIrs, FirstGeneratorTailFallsAtItsDecay) {
  for (double decay : {0.2, 1.0}) {
    const auto r = rv::first_generator(make_spec(0, decay), 48000.0, 7, rv::FIRST_SALT_LEFT);
    std::vector<double> e(r.size());
    for (std::size_t i = 0; i < r.size(); ++i) e[i] = double(r[i]) * double(r[i]);
    EXPECT_NEAR(schroeder_rt(e, 48000.0, -20.0, -45.0) / decay, 1.0, 0.1) << decay;
  }
}

// Plates have no early reflections: nothing before the late part starts (predelay plus the
// highest band's delay).
TEST(ReverbIrs, PlatesHaveNoEarlyReflections) {
  const double rate = 48000.0;
  for (std::size_t ch : {23u, 24u}) {
    const auto spec = make_spec(ch, 2.0, 0.5, 0.03);
    const auto irs = rv::room_model(spec, rate, 4);
    const auto first = static_cast<std::size_t>(0.03 * rate) +
                       static_cast<std::size_t>(std::sqrt(1000.0 / 16000.0) * 1.0 * 0.004 * rate);
    for (const auto& r : irs.responses) {
      for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(r[i], 0.0f) << ch << " at " << i;
      EXPECT_NE(r[first + 10], 0.0f);
    }
  }
}

// band_noise: the nine bands add up to white noise of about unit variance.
TEST(ReverbIrs, BandNoiseBandsSumToWhiteNoise) {
  verra::SplitMix64 rng(12);
  const std::size_t len = 1 << 16;
  std::vector<double> sum(len, 0.0);
  for (std::size_t b = 0; b < 9; ++b) {
    const auto x = rv::band_noise(rng, len, 48000.0, b);
    ASSERT_EQ(x.size(), len);
    for (std::size_t i = 0; i < len; ++i) sum[i] += x[i];
  }
  double var = 0.0;
  for (double v : sum) var += v * v;
  EXPECT_NEAR(var / double(len), 1.0, 0.05);
  EXPECT_EQ(rv::band_noise(rng, 1, 48000.0, 4).size(), 1u);
  EXPECT_TRUE(rv::band_noise(rng, 0, 48000.0, 4).empty());
}

// band_noise skips the bins far from its band; drawing over every bin as written gives the same
// numbers (the same draws in the same order).
TEST(ReverbIrs, BandNoiseMatchesTheFullSpectrumDraw) {
  for (double rate : {8000.0, 44100.0, 48000.0, 96000.0}) {
    for (std::size_t len : {1u, 1000u, 5000u}) {
      for (std::size_t band = 0; band < 9; ++band) {
        verra::SplitMix64 a(band + len), b(band + len);
        const auto got = rv::band_noise(a, len, rate, band);
        const std::size_t n = std::max<std::size_t>(1024, std::bit_ceil(len));
        verra::dsp::AlignedVec<verra::dsp::cf64> spec(n / 2 + 1, 0.0);
        for (std::size_t k = 1; k <= n / 2 - 1; ++k) {
          const double u = std::clamp(std::log2(double(k) * rate / double(n) / 63.0), 0.0, 8.0);
          const double w = std::max(0.0, 1.0 - std::fabs(u - double(band)));
          if (w > 0.0) {
            const double g = std::sqrt(w) * std::sqrt(0.5 * double(n)) / double(n);
            const double re = b.near_normal() * g;
            spec[k] = verra::dsp::cf64(re, b.near_normal() * g);
          }
        }
        verra::dsp::AlignedVec<double> want(n);
        verra::dsp::fft_c2r(n, spec.data(), want.data());
        ASSERT_EQ(got.size(), len);
        for (std::size_t i = 0; i < len; ++i)
          ASSERT_EQ(got[i], want[i]) << rate << " " << len << " " << band;
        EXPECT_EQ(a.state(), b.state());
      }
    }
  }
}

// The cache: equal keys share one set, `amount` is not part of the key, and a seventh distinct
// set drops the oldest, which is then generated again.
TEST(ReverbIrs, CacheKeepsSixSetsAndIgnoresAmount) {
  auto spec = make_spec(0, 0.2);
  const double rate = 8000.0;
  const uint64_t base = 0xC0FFEE00;
  auto first = rv::irs(spec, rate, base);
  EXPECT_EQ(rv::irs(spec, rate, base), first);
  auto louder = spec;
  louder.amount = 0.9;
  EXPECT_EQ(rv::irs(louder, rate, base), first);
  for (uint64_t i = 1; i <= 5; ++i) rv::irs(spec, rate, base + i);
  EXPECT_EQ(rv::irs_cached(), rv::IRS_CACHE_SETS);
  EXPECT_EQ(rv::irs(spec, rate, base), first);  // six distinct sets: still there
  rv::irs(spec, rate, base + 6);                // the seventh
  EXPECT_EQ(rv::irs_cached(), rv::IRS_CACHE_SETS);
  auto again = rv::irs(spec, rate, base);
  EXPECT_NE(again, first);
  EXPECT_EQ(again->responses, first->responses);
  // Every other number of the key matters.
  auto other = spec;
  other.brightness = 0.6;
  EXPECT_NE(rv::irs(other, rate, base), again);
  EXPECT_NE(rv::irs(spec, 8001.0, base), again);
}

}  // namespace
