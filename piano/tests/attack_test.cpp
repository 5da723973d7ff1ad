// The attack residual's renderings, its choice for a strike, and the guitar body's thump.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "base/random.h"
#include "dsp/fft.h"
#include "piano/model/knobs.h"
#include "piano/tables/attack.h"
#include "testing/sample_hash.h"

namespace ivorykit::residual {
namespace {

using cd = std::complex<double>;

const std::vector<double> EDGES{40,      93,      156.5,   232.5,  323.5,  432.5,  562.9,
                                719.1,   906.1,   1130,    1398,   1718.9, 2103.2, 2563.2,
                                3113.9,  3773.3,  4562.7,  5507.9, 6639.5, 7994.3, 9616.3,
                                11558.3, 13883.4, 16667.2, 20000};

Envelopes sloped() {
  Envelopes e;
  for (std::size_t b = 0; b < BANDS; ++b)
    e[b] = Envelope{-10.0 + 0.4 * double(b), 0.004 + 0.0005 * double(b), -60.0 - double(b),
                    -25.0 - 0.5 * double(b)};
  return e;
}

double level_at(const Envelope& e, double t) {
  if (t < e[1]) return e[0] - 30.0 * (1.0 - t / std::max(e[1], 1e-4));
  if (t < e[1] + 0.1) return e[0] + e[2] * (t - e[1]);
  return e[0] + 0.1 * e[2] + e[3] * (t - e[1] - 0.1);
}

// Power of each band in a 512-sample Hann frame centred at sample c.
std::vector<double> band_power(const std::vector<float>& x, std::size_t c, double fs) {
  std::vector<double> frame(512);
  for (std::size_t n = 0; n < 512; ++n)
    frame[n] =
        double(x[c - 256 + n]) * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / 512));
  std::vector<cd> spec(257);
  verra::dsp::fft_r2c(512, frame.data(), spec.data());
  std::vector<double> p(BANDS, 0.0);
  for (std::size_t s = 1; s < 257; ++s) {
    const double f = double(s) * fs / 512;
    for (std::size_t b = 0; b < BANDS; ++b)
      if (EDGES[b] <= f && f < EDGES[b + 1]) p[b] += std::norm(spec[s]);
  }
  return p;
}

TEST(Attack, MeasuredRenderingFollowsTheEnvelopes) {
  const Envelopes env = sloped();
  for (double fs : {44100.0, 48000.0, 96000.0}) {
    std::vector<std::size_t> bins(BANDS, 0);
    for (std::size_t s = 1; s < 257; ++s)
      for (std::size_t b = 0; b < BANDS; ++b)
        if (EDGES[b] <= double(s) * fs / 512 && double(s) * fs / 512 < EDGES[b + 1]) ++bins[b];
    std::vector<double> times;
    for (double t = 0.03; t < 0.34; t += 0.02) times.push_back(t);
    std::vector<std::vector<double>> sum(times.size(), std::vector<double>(BANDS, 0.0));
    const int seeds = 80;
    for (int seed = 0; seed < seeds; ++seed) {
      const Rendered r =
          render_at(EDGES, env, fs, 1.0, 1.0, 1.0, 1.0, 0.0, std::uint64_t(seed) * 7919);
      for (std::size_t i = 0; i < times.size(); ++i) {
        const auto p = band_power(r.left, std::size_t(times[i] * fs), fs);
        for (std::size_t b = 0; b < BANDS; ++b) sum[i][b] += p[b] / seeds;
      }
    }
    // Power over a band goes as 10^(L/10) whatever its bin count: one offset for all.
    std::vector<double> offsets;
    for (std::size_t i = 0; i < times.size(); ++i)
      for (std::size_t b = 0; b < BANDS; ++b)
        if (bins[b] >= 4)
          offsets.push_back(10 * std::log10(sum[i][b]) - level_at(*env[b], times[i]));
    double mean = 0;
    for (double o : offsets) mean += o / double(offsets.size());
    for (double o : offsets) EXPECT_NEAR(o, mean, 1.5) << fs;
  }
}

TEST(Attack, MeasuredRenderingShape) {
  const Envelopes env = sloped();
  for (double fs : {44100.0, 48000.0}) {
    const Rendered r = render_at(EDGES, env, fs, 0.5, 1.0, 1.0, 1.0, 1.0, 99);
    const auto n = std::size_t(std::floor(0.4 * fs));
    ASSERT_EQ(r.left.size(), n);
    ASSERT_TRUE(r.right);
    ASSERT_EQ(r.right->size(), n);
    EXPECT_EQ(r.left.back(), 0.0f);
    EXPECT_EQ(r.right->back(), 0.0f);
    EXPECT_NE(r.left[n / 2], 0.0f);
  }
  EXPECT_FALSE(render_at(EDGES, env, 48000, 0.5, 1, 1, 1, 0.0, 99).right);
  EXPECT_TRUE(render_at(EDGES, env, 0, 0.5, 1, 1, 1, 0.0, 99).left.empty());
  // Nothing audible: all zeros, no transform needed.
  Envelopes quiet;
  for (auto& e : quiet) e = Envelope{-200, 0.01, 0, 0};
  for (float v : render_at(EDGES, quiet, 48000, 1, 1, 1, 1, 1, 5).left) ASSERT_EQ(v, 0.0f);
}

TEST(Attack, LowBandGainAndStereoWidth) {
  const Envelopes env = sloped();
  const double fs = 48000;
  // No low-band gain: the bands centred below 500 Hz fall silent (but for the windows'
  // leakage from the bands above), the others sound as before.
  std::vector<double> p_on(BANDS, 0.0), p_off(BANDS, 0.0);
  for (std::uint64_t seed = 0; seed < 10; ++seed) {
    const Rendered on = render_at(EDGES, env, fs, 1, 1, 1.0, 1.0, 1.0, seed);
    const Rendered off = render_at(EDGES, env, fs, 1, 1, 0.0, 1.0, 1.0, seed);
    for (double t = 0.02; t < 0.3; t += 0.01) {
      const auto a = band_power(on.left, std::size_t(t * fs), fs);
      const auto b = band_power(off.left, std::size_t(t * fs), fs);
      for (std::size_t i = 0; i < BANDS; ++i) {
        p_on[i] += a[i];
        p_off[i] += b[i];
      }
    }
  }
  for (std::size_t b = 1; b <= 3; ++b) EXPECT_LT(p_off[b], 1e-3 * p_on[b]) << b;
  for (std::size_t b = 8; b < BANDS; ++b)
    EXPECT_NEAR(10 * std::log10(p_off[b] / p_on[b]), 0.0, 1.0) << b;
  // Full spread: the channels agree more below 110 Hz than above 290 Hz.
  double low_corr = 0, high_corr = 0;
  for (int seed = 0; seed < 20; ++seed) {
    const Rendered s = render_at(EDGES, env, fs, 1, 1, 1, 1, 1.0, std::uint64_t(seed));
    auto coherence = [&](double lo, double hi) {
      cd cross = 0;
      double pl = 0, pr = 0;
      for (double t = 0.02; t < 0.3; t += 0.01) {
        std::vector<double> fl(512), fr(512);
        const auto c = std::size_t(t * fs);
        for (std::size_t n = 0; n < 512; ++n) {
          fl[n] = s.left[c - 256 + n];
          fr[n] = (*s.right)[c - 256 + n];
        }
        std::vector<cd> L(257), R(257);
        verra::dsp::fft_r2c(512, fl.data(), L.data());
        verra::dsp::fft_r2c(512, fr.data(), R.data());
        for (std::size_t k = 1; k < 257; ++k) {
          const double f = double(k) * fs / 512;
          if (f < lo || f >= hi) continue;
          cross += L[k] * std::conj(R[k]);
          pl += std::norm(L[k]);
          pr += std::norm(R[k]);
        }
      }
      return std::abs(cross) / std::sqrt(pl * pr);
    };
    low_corr += coherence(40, 110) / 20;
    high_corr += coherence(300, 5000) / 20;
  }
  EXPECT_GT(low_corr, high_corr + 0.2);
}

TEST(Attack, TapRendering) {
  EXPECT_EQ(tap_length(0.0001, 48000), 64u);
  EXPECT_EQ(tap_transform_size(0.0001, 48000), 256u);
  EXPECT_EQ(tap_length(0.01, 48000), 3840u);
  EXPECT_EQ(tap_transform_size(0.01, 48000), 4096u);
  const Envelopes env = sloped();
  const std::vector<float> t = render_tap(EDGES, env, 48000, 1, 1, 0.0001, 3);
  ASSERT_EQ(t.size(), 64u);
  // It dies away: the late samples are far smaller than the early ones.
  double early = 0, late = 0;
  for (std::size_t i = 0; i < 16; ++i) early += double(t[i]) * t[i];
  for (std::size_t i = 48; i < 64; ++i) late += double(t[i]) * t[i];
  EXPECT_LT(late, 1e-6 * early);
  // Only the bands above 500 Hz sound: a long tap carries nothing below it.
  const std::vector<float> longer = render_tap(EDGES, env, 48000, 1, 1, 0.05, 3);
  ASSERT_EQ(longer.size(), 19200u);
  std::vector<double> x(32768, 0.0);
  for (std::size_t i = 0; i < longer.size(); ++i) x[i] = longer[i];
  std::vector<cd> spec(16385);
  verra::dsp::fft_r2c(32768, x.data(), spec.data());
  double below = 0, above = 0;
  for (std::size_t k = 1; k < spec.size(); ++k)
    (double(k) * 48000 / 32768 < 350 ? below : above) += std::norm(spec[k]);
  EXPECT_LT(below, 1e-3 * above);
}

params::Params values(std::initializer_list<std::pair<const char*, double>> set) {
  params::Params p;
  for (auto [name, v] : set) EXPECT_TRUE(p.set(name, v)) << name;
  return p;
}

TEST(Attack, PianoResidualAmountAlongTheKeyboard) {
  const params::Params p;
  AttackInputs in(p);
  in.rms = 0.1;
  in.seed = 12;
  in.velocity = 80;
  in.key = 21 + 40;
  EXPECT_FALSE(attack_residual(in, false));
  in.key = 21 + 10;
  EXPECT_FALSE(attack_residual(in, false));
  const Residual* table = Residual::c5();
  ASSERT_TRUE(table);
  for (std::uint8_t k : {46, 52, 70}) {
    in.key = std::uint8_t(21 + k);
    const double R = std::min((k - 40.0) / 12.0, 1.0);
    const double knock = p.get("knock"), noise = p.get("hammer_noise");
    const double treble = std::clamp((double(in.key) - 60) / 12, 0.0, 1.0);
    const Rendered want = render_at(
        table->band_edges_hz, table->envelopes(in.key, 80), 48000, 0.1, 1, 0.375 * R * knock / 0.3,
        (1 - 0.8 * treble) * R * noise / 0.3, p.get("stereo_spread"), 12);
    const auto got = attack_residual(in, false);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->left, want.left) << int(k);
    EXPECT_EQ(got->right, want.right) << int(k);
  }
  const params::Params off = values({{"residual", 0}});
  in.values = &off;
  EXPECT_FALSE(attack_residual(in, false));
}

AttackInputs plucked(const params::Params& p, std::string_view voicing, std::uint8_t key) {
  AttackInputs in(p);
  in.plucked = true;
  in.voicing = voicing;
  in.key = key;
  in.velocity = 100;
  in.f0 = 1000;
  in.rms = 0.05;
  in.seed = 77;
  return in;
}

TEST(Attack, BodyThump) {
  const params::Params p = values({{"body_vary", 0}});
  // Steel key 68 lies halfway between 67 (−5.08 dB) and 69 (0.26 dB).
  const auto t67 = body_thump_of(plucked(p, "steel", 67));
  const auto t68 = body_thump_of(plucked(p, "steel", 68));
  ASSERT_EQ(t67.size(), 4u);
  ASSERT_EQ(t68.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(20 * std::log10(t68[i].amp / t67[i].amp), (0.26 - (-5.08)) / 2, 1e-9);
    EXPECT_EQ(t68[i].damp, 0.0);
    EXPECT_EQ(t68[i].phase, -std::numbers::pi / 2);
  }
  EXPECT_DOUBLE_EQ(t68[0].freq, 105.5);
  EXPECT_DOUBLE_EQ(t68[1].decay, std::numbers::pi * 193.4 / (26.4 * 1.0));
  // The air mode takes `air_q` and `thump_air`.
  const params::Params air = values({{"body_vary", 0}, {"air_q", 2}, {"thump_air", 6}});
  const auto ta = body_thump_of(plucked(air, "steel", 68));
  EXPECT_DOUBLE_EQ(ta[0].decay, std::numbers::pi * 105.5 / (18.0 * 2.0));
  EXPECT_DOUBLE_EQ(ta[1].decay, t68[1].decay);
  // Nylon key 44 is null in every layer: no thump, and the residual keeps its low bands.
  EXPECT_TRUE(body_thump_of(plucked(p, "nylon", 44)).empty());
  // A note above every body mode (all at or above 0.8·f0) gets none.
  AttackInputs high = plucked(p, "nylon", 70);
  EXPECT_FALSE(body_thump_of(high).empty());
  high.f0 = 120;
  EXPECT_TRUE(body_thump_of(high).empty());
  // Neither the piano nor other voicings thump.
  AttackInputs piano = plucked(p, "steel", 70);
  piano.plucked = false;
  EXPECT_TRUE(body_thump_of(piano).empty());
  EXPECT_TRUE(body_thump_of(plucked(p, "electric", 70)).empty());
  // The level spread draws from the seed.
  const params::Params vary = values({{"body_vary", 3}});
  EXPECT_EQ(body_thump_of(plucked(vary, "nylon", 70)), body_thump_of(plucked(vary, "nylon", 70)));
  AttackInputs other = plucked(vary, "nylon", 70);
  other.seed = 78;
  EXPECT_NE(body_thump_of(plucked(vary, "nylon", 70)), body_thump_of(other));
}

TEST(Attack, GuitarResidualChoice) {
  const params::Params p;
  const Residual* nylon = Residual::guitar("nylon");
  ASSERT_TRUE(nylon);
  // Not thumped: the low bands get the knock gain; thumped: none.
  const AttackInputs in = plucked(p, "nylon", 44);
  const auto free = attack_residual(in, false);
  const auto thumped = attack_residual(in, true);
  ASSERT_TRUE(free && thumped);
  const double R = p.get("residual"), knock = p.get("knock"), noise = p.get("hammer_noise");
  const auto envs = nylon->envelopes(44, 100);
  EXPECT_EQ(free->left,
            render_at(nylon->band_edges_hz, envs, 48000, 0.05, p.get("pick_short"),
                      2.754 * R * knock / 0.3, 1.972 * R * noise / 0.3, p.get("stereo_spread"), 77)
                .left);
  EXPECT_EQ(thumped->left, render_at(nylon->band_edges_hz, envs, 48000, 0.05, p.get("pick_short"),
                                     0.0, 1.972 * R * noise / 0.3, p.get("stereo_spread"), 77)
                               .left);
  // A pick time constant gives the tap, left channel only.
  const params::Params tap = values({{"pick_tau", 2}});
  const auto t = attack_residual(plucked(tap, "steel", 70), false);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->right);
  EXPECT_EQ(t->left.size(), tap_length(0.002, 48000));
  // A plucked voicing without a guitar table uses the piano table and its key rule.
  EXPECT_FALSE(attack_residual(plucked(p, "electric", 50), false));
  EXPECT_TRUE(attack_residual(plucked(p, "electric", 80), false));
}

TEST(Attack, NoteRms) {
  EXPECT_EQ(note_rms({}), 0.0);
  // An undamped partial of amplitude a has rms a/√2.
  const model::Partial one{440, 0.8, 0, 0, 0};
  EXPECT_NEAR(note_rms(std::vector{one}), 0.8 / std::sqrt(2.0), 1e-5);
  // A decaying one: the mean square over 0.05..0.5 s.
  const model::Partial decaying{440, 1.0, 4.0, 0, 0};
  const double ms = 0.5 * (std::exp(-0.4) - std::exp(-4.0)) / (0.45 * 8.0);
  EXPECT_NEAR(note_rms(std::vector{decaying}), std::sqrt(ms), 1e-15);
}

// Renderings at three rates and the stereo spreads that take each path of the right channel
// (none, partial widths with the kept full-width magnitudes, full width), hashed: a
// restructuring that keeps them keeps every sample, on either path.
TEST(Attack, MeasuredRenderingKeepsItsSamples) {
  struct Case {
    double fs, sp;
    const char* left;
    const char* right;
  };
  const Case cases[] = {
      {44100, 0.0, "5b8c0cc7e93303e249babf672650b308c227f6e4bf977cbb978ba97e20458fda", ""},
      {48000, 0.4, "850cf9f8271ca72b9b4ac13010d06b0e7b0e30ebb26e16e69b8bcb4f5033625a",
       "184b8b427fc1b7a91305857cb27e0f9d391dfab6602b035fb80cb5b80b495cb0"},
      {48000, 1.0, "d46094d20556251f26726476d3f35ac1399933cd2313b763f78a0da506731844",
       "2e9903887bbf3a4274df25b0827797f7cd631085828df45a96672624cdaa8e31"},
      {96000, 0.7, "f7b90026eed74736dc88a264057ea3bc3c64629d426e3d6a5079ddcebe7f4ec7",
       "6a4c9116da9c88af7c390640e7d82ec6e9b39e0993a9fb3336aff8864968b620"},
  };
  for (const Case& c : cases) {
    // Twice each, so a second call with a kept layout gives the same as the first; the second
    // time on the portable path.
    for (int pass = 0; pass < 2; ++pass) {
      verra::force_portable(pass == 1);
      const Rendered r = render_at(EDGES, sloped(), c.fs, 0.2, 1.1, 0.4, 1.3, c.sp, 77);
      EXPECT_EQ(verra::testing::samples_hash(r.left), c.left) << c.fs << " " << c.sp;
      EXPECT_EQ(r.right ? verra::testing::samples_hash(*r.right) : std::string(), c.right)
          << c.fs << " " << c.sp;
    }
  }
  verra::force_portable(false);
}

// A stream played in pieces of uneven sizes gives the whole rendering's samples times its gain,
// on either path, mono and stereo, while another stream (another layout, so the thread's kept
// layout changes under it) renders between its pieces.
TEST(Attack, StreamInPiecesIsTheWholeRendering) {
  struct Case {
    double fs, sp, gain;
  };
  for (const Case c : {Case{48000, 0.0, 1.0}, Case{48000, 0.4, 0.73}, Case{44100, 1.0, 1.9}}) {
    for (int pass = 0; pass < 2; ++pass) {
      verra::force_portable(pass == 1);
      const Rendered whole = render_at(EDGES, sloped(), c.fs, 0.2, 1.1, 0.4, 1.3, c.sp, 31);
      AttackStream stream(EDGES, sloped(), c.fs, 0.2, 1.1, 0.4, 1.3, c.sp, 31);
      AttackStream other(EDGES, sloped(), 96000, 0.3, 1.0, 1.0, 1.0, 0.7, 8);
      stream.gain = c.gain;
      ASSERT_EQ(stream.length(), whole.left.size());
      ASSERT_EQ(stream.stereo(), whole.right.has_value());
      std::vector<float> left(stream.length(), 0.0f), right(stream.stereo() ? stream.length() : 0);
      std::vector<float> other_l(other.length(), 0.0f), other_r(other.length(), 0.0f);
      const std::size_t pieces[] = {1, 127, 128, 300, 1024, 5, 64, 2000};
      for (std::size_t i = 0, at = 0; !stream.done(); ++i) {
        at += pieces[i % std::size(pieces)];
        stream.render_to(at, left, right);
        ASSERT_EQ(stream.finished(), std::min(at, stream.length()));
        other.render_to(at, other_l, other_r);
      }
      auto scaled = [&](const std::vector<float>& x) {
        std::vector<float> y(x.size());
        for (std::size_t n = 0; n < x.size(); ++n) y[n] = float(double(x[n]) * c.gain);
        return y;
      };
      EXPECT_EQ(left, scaled(whole.left)) << c.fs << " " << c.sp << " " << pass;
      if (whole.right) {
        EXPECT_EQ(right, scaled(*whole.right)) << c.fs << " " << c.sp << " " << pass;
      }
    }
  }
  verra::force_portable(false);
}

// The rendering made plainly in double precision from its description, with the same phase
// draws (each stream number gives five 12-bit indices from its top bits down; bin 20·b + 4·f
// + l takes field f of number l of the frame's block b): it checks the fill of both channels,
// their packing into one transform, the stepped band levels and the fade on either path.
std::pair<std::vector<double>, std::vector<double>> plain_rendering(const Envelopes& env, double fs,
                                                                    double rms, double ts,
                                                                    double gk, double gn, double sp,
                                                                    std::uint64_t seed) {
  const auto N = std::size_t(std::floor(0.4 * fs));
  std::vector<int> band(257, -1);
  std::vector<double> count(BANDS, 0.0), width(257);
  std::size_t top = 0;
  for (std::size_t s = 0; s < 257; ++s) {
    const double f = double(s) * fs / 512;
    for (std::size_t b = 0; b < BANDS && s > 0; ++b)
      if (EDGES[b] <= f && f < EDGES[b + 1]) {
        band[s] = int(b);
        count[b] += 1;
        top = s + 1;
        break;
      }
    const double y = std::clamp((f - 110) / 180, 0.0, 1.0);
    width[s] = sp * (0.35 + 0.65 * y * y * (3 - 2 * y));
  }
  const std::size_t blocks = (top + 19) / 20;
  auto phase = [](std::uint64_t x, std::size_t k) {
    const std::uint64_t i = (x >> (52 - 12 * ((k % 20) / 4))) & 4095;
    return std::polar(1.0, 2 * std::numbers::pi * double(i) / 4096);
  };
  verra::SplitMix64 g1(seed ^ 0x9e3779b931177604ULL), g2(seed ^ 0x9e3779b92e947c16ULL);
  std::vector<double> left(N + 512, 0.0), right(N + 512, 0.0), frame(512);
  for (std::size_t j = 0; j < N / 128 + 4; ++j) {
    const double t = (256.0 + 128.0 * double(j)) / fs;
    std::vector<double> A(BANDS, 0.0);
    bool active = false;
    for (std::size_t b = 0; b < BANDS; ++b) {
      Envelope e = *env[b];
      e[1] /= ts;
      e[2] *= ts;
      e[3] *= ts;
      const double L = level_at(e, t), gain = std::sqrt(EDGES[b] * EDGES[b + 1]) < 500 ? gk : gn;
      if (L > -100 && gain > 0 && count[b] > 0)
        A[b] = gain * rms * std::pow(10.0, L / 20) / (3 * std::sqrt(count[b]));
      active = active || A[b] > 0;
    }
    if (!active) continue;
    std::vector<std::uint64_t> d1(4 * blocks), d2(4 * blocks);
    for (auto& d : d1) d = g1.next_u64();
    if (sp > 0)
      for (auto& d : d2) d = g2.next_u64();
    std::vector<cd> X(257), Y(257);
    for (std::size_t k = 0; k < 257; ++k) {
      if (band[k] < 0 || !(A[std::size_t(band[k])] > 0)) continue;
      const double a = A[std::size_t(band[k])];
      const std::size_t n = 4 * (k / 20) + k % 4;
      const cd z1 = phase(d1[n], k), z2 = phase(d2[n], k);
      X[k] = a * z1;
      const cd z = width[k] * z2 + (1 - width[k]) * z1;
      Y[k] = a * z / std::max(std::abs(z), 1e-9);
    }
    for (auto* spec : {&X, &Y}) {
      (*spec)[0].imag(0);
      (*spec)[256].imag(0);
      verra::dsp::fft_c2r(512, spec->data(), frame.data());
      std::vector<double>& out = spec == &X ? left : right;
      for (std::size_t n = 0; n < 512 && 128 * j + n < out.size(); ++n)
        out[128 * j + n] +=
            frame[n] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(n) / 512));
    }
  }
  const auto ramp = std::size_t(std::floor(0.05 * fs));
  for (auto* out : {&left, &right}) {
    out->resize(N);
    for (std::size_t i = 0; i < std::min(N, ramp); ++i)
      (*out)[N - 1 - i] *= double(i) / double(ramp);
  }
  return {left, right};
}

TEST(Attack, MeasuredRenderingMatchesAPlainOne) {
  struct Case {
    double fs, sp;
  };
  // At 32 kHz the bands reach the top bin (256).
  for (const Case c : {Case{44100, 0.0}, Case{48000, 0.4}, Case{48000, 1.0}, Case{96000, 0.7},
                       Case{32000, 1.0}, Case{32000, 0.0}})
    for (bool portable : {false, true}) {
      verra::force_portable(portable);
      const Rendered r = render_at(EDGES, sloped(), c.fs, 0.2, 1.1, 0.4, 1.3, c.sp, 5);
      const auto [left, right] = plain_rendering(sloped(), c.fs, 0.2, 1.1, 0.4, 1.3, c.sp, 5);
      ASSERT_EQ(r.left.size(), left.size());
      ASSERT_EQ(bool(r.right), c.sp > 0);
      double peak = 0, err = 0;
      for (std::size_t n = 0; n < left.size(); ++n) {
        peak = std::max(peak, std::abs(left[n]));
        err = std::max(err, std::abs(double(r.left[n]) - left[n]));
        if (!r.right) continue;
        peak = std::max(peak, std::abs(right[n]));
        err = std::max(err, std::abs(double((*r.right)[n]) - right[n]));
      }
      EXPECT_GT(peak, 0.01);
      EXPECT_LT(err, 2e-6 * peak) << c.fs << " " << c.sp << " " << portable;
    }
  verra::force_portable(false);
}

TEST(Attack, SameInputsSameSamplesOnEveryThread) {
  const params::Params p;
  AttackInputs in(p);
  in.key = 80;
  in.velocity = 90;
  in.rms = 0.2;
  in.seed = 0xfeedULL;
  const auto ref = attack_residual(in, false);
  const params::Params pv = values({{"body_vary", 4}});
  const auto thump_ref = body_thump_of(plucked(pv, "nylon", 70));
  ASSERT_TRUE(ref);
  std::vector<std::thread> threads;
  std::vector<int> same(8, 0);
  threads.reserve(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      const auto r = attack_residual(in, false);
      same[i] = r && r->left == ref->left && r->right == ref->right &&
                body_thump_of(plucked(pv, "nylon", 70)) == thump_ref;
    });
  for (auto& t : threads) t.join();
  for (int s : same) EXPECT_TRUE(s);
}

}  // namespace
}  // namespace ivorykit::residual
