#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "base/random.h"
#include "dsp/conv.h"
#include "dsp/fft.h"
#include "testing/alloc_hook.h"

using fretverra_core::stream::conv::BLOCK;
using fretverra_core::stream::conv::Convolver;
using fretverra_core::stream::conv::HEAD_FRAMES;

namespace {

// A decaying noise response, like a short room.
std::vector<float> noise_response(std::size_t len, uint64_t seed) {
  verra::SplitMix64 r(seed);
  std::vector<float> h(len);
  for (std::size_t i = 0; i < len; ++i) {
    h[i] = static_cast<float>((2.0 * r.uniform() - 1.0) *
                              std::exp(-3.0 * double(i) / double(len + 1)));
  }
  return h;
}

// Bursts of noise with exactly silent gaps long enough for the head to ring out, an isolated
// impulse, and silence again.
std::vector<float> test_input(std::size_t len) {
  verra::SplitMix64 r(77);
  std::vector<float> x(len, 0.0f);
  for (std::size_t i = 0; i < len; ++i) {
    const bool sound = i < 5000 || (i >= len / 2 && i < len / 2 + 3000);
    if (sound) x[i] = static_cast<float>(2.0 * r.uniform() - 1.0);
  }
  x[len - len / 8] = 1.0f;
  return x;
}

// Block mode, or piece mode in pieces of `piece` frames (0 = block mode).
std::vector<float> run(Convolver& c, const std::vector<float>& x, std::size_t piece) {
  std::vector<float> y(x.size(), 0.0f);
  if (piece == 0) {
    std::vector<float> in(BLOCK), out(BLOCK);
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
      const std::size_t k = std::min(BLOCK, x.size() - at);
      std::fill(in.begin(), in.end(), 0.0f);
      std::copy(x.begin() + at, x.begin() + at + k, in.begin());
      c.process(in, out);
      std::copy(out.begin(), out.begin() + k, y.begin() + at);
    }
  } else {
    for (std::size_t at = 0; at < x.size(); at += piece) {
      const std::size_t k = std::min(piece, x.size() - at);
      c.process_chunk(std::span<const float>(x.data() + at, k), std::span<float>(y.data() + at, k));
    }
  }
  return y;
}

// Brute-force convolution at every `step`-th frame (all frames near the end of each block).
struct Reference {
  std::vector<std::size_t> at;
  std::vector<double> value;
  double peak = 0.0;
};
Reference brute_force(const std::vector<float>& h, const std::vector<float>& x, std::size_t step) {
  Reference ref;
  for (std::size_t t = 0; t < x.size(); ++t) {
    if (t % step != 0 && t % BLOCK < BLOCK - 2) continue;
    double s = 0.0;
    const std::size_t kmax = std::min(h.size(), t + 1);
    for (std::size_t k = 0; k < kmax; ++k) s += double(h[k]) * double(x[t - k]);
    ref.at.push_back(t);
    ref.value.push_back(s);
    ref.peak = std::max(ref.peak, std::fabs(s));
  }
  return ref;
}

double max_error(const Reference& ref, const std::vector<float>& y) {
  double e = 0.0;
  for (std::size_t i = 0; i < ref.at.size(); ++i)
    e = std::max(e, std::fabs(y[ref.at[i]] - ref.value[i]));
  return e;
}

struct Case {
  std::size_t response;
  bool late;
};

class ConvolverMatches : public ::testing::TestWithParam<Case> {};

// Both modes (pieces of 1, 128, 1000 and 1024 frames) against brute force; the relative error
// is the largest deviation over the largest reference magnitude.
TEST_P(ConvolverMatches, BruteForceInBothModes) {
  const Case cs = GetParam();
  const auto h = noise_response(cs.response, cs.response + 1);
  const std::size_t len = std::max<std::size_t>(cs.response * 2 + 4000, 24000);
  const auto x = test_input(len);
  const Reference ref = brute_force(h, x, cs.response > 20000 ? 17 : 3);
  for (std::size_t piece : {0u, 1u, 128u, 1000u, 1024u}) {
    Convolver c = cs.late ? Convolver::with_late(h, 1) : Convolver(h);
    EXPECT_EQ(c.has_late(), cs.late);
    const auto y = run(c, x, piece);
    if (cs.response == 0) {
      EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return v == 0.0f; })) << piece;
      continue;
    }
    const double rel = max_error(ref, y) / ref.peak;
    EXPECT_LT(rel, 1e-5) << "piece " << piece;
    if (std::getenv("CONV_TEST_VERBOSE"))
      std::printf("response %zu piece %zu: %.3g\n", cs.response, piece, rel);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, ConvolverMatches,
                         ::testing::Values(Case{0, false}, Case{1, false}, Case{1023, false},
                                           Case{1024, false}, Case{1025, false}, Case{20000, false},
                                           Case{24576, true}, Case{40000, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.response) +
                                  (info.param.late ? "_late" : "");
                         });

TEST(Convolver, LateStageBuiltFrom24576Frames) {
  Convolver a = Convolver::with_late(std::vector<float>(24575, 0.5f), 0);
  EXPECT_FALSE(a.has_late());
  EXPECT_EQ(a.partitions(), 24u);
  Convolver b = Convolver::with_late(std::vector<float>(24576, 0.5f), 3);
  EXPECT_TRUE(b.has_late());
  EXPECT_EQ(b.partitions(), 16u);
}

TEST(Convolver, UnitImpulseReproducesInputWithoutDelay) {
  const auto x = test_input(24000);
  for (std::size_t piece : {0u, 128u, 1000u}) {
    Convolver c(std::vector<float>{1.0f});
    const auto y = run(c, x, piece);
    for (std::size_t i = 0; i < x.size(); ++i)
      ASSERT_NEAR(y[i], x[i], 1e-6) << "piece " << piece << " at " << i;
  }
}

// A response that is silent but for frame 20000 moves an impulse exactly 20000 frames on,
// through the late stage's delay line and cycle.
TEST(Convolver, ImpulseAtFrame20000ArrivesExactly20000Late) {
  std::vector<float> h(30000, 0.0f);
  h[20000] = 1.0f;
  std::vector<float> x(60000, 0.0f);
  x[3333] = 1.0f;
  for (std::size_t piece : {0u, 128u}) {
    Convolver c = Convolver::with_late(h, 2);
    ASSERT_TRUE(c.has_late());
    const auto y = run(c, x, piece);
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (i == 23333) {
        EXPECT_NEAR(y[i], 1.0f, 1e-5) << piece;
      } else {
        ASSERT_NEAR(y[i], 0.0f, 1e-5) << "piece " << piece << " at " << i;
      }
    }
  }
}

// After the last sounding block (block k, counted from the first frame), the head rings for
// n + 1 blocks: `busy` turns false exactly once frame (k + n + 2) * 1024 has been taken in.
TEST(Convolver, BusyFallsWhenTheHeadHasRungOut) {
  const auto h = noise_response(3000, 5);  // three partitions
  for (std::size_t piece : {0u, 128u, 1000u}) {
    Convolver c(h);
    std::vector<float> x(20 * BLOCK, 0.0f);
    x[2 * BLOCK + 17] = 0.25f;  // block 2
    const std::size_t step = piece == 0 ? BLOCK : piece;
    std::size_t fell = 0;
    std::vector<float> out(BLOCK);
    for (std::size_t at = 0; at < x.size(); at += step) {
      const std::size_t k = std::min(step, x.size() - at);
      if (piece == 0) {
        c.process(std::span<const float>(x.data() + at, BLOCK), out);
      } else {
        c.process_chunk(std::span<const float>(x.data() + at, k), std::span<float>(out.data(), k));
      }
      if (at + k > 2 * BLOCK + 17 && !c.busy() && fell == 0) fell = at + k;
      if (fell != 0) {
        EXPECT_FALSE(c.busy());
      }
    }
    const std::size_t expect = (2 + 3 + 2) * BLOCK;
    // The first piece boundary at or after the expected frame.
    EXPECT_EQ(fell, (expect + step - 1) / step * step) << "piece " << piece;
  }
}

// The late stage's last products are played one cycle after they are computed, and its stale
// output block is cleared at frame `end` of the cycle after that: with the input sounding only in
// cycle 0 and m late partitions, `busy` falls at frame (m + 3) * 8192 + end.
TEST(Convolver, BusyFallsWhenTheLateStageHasSettled) {
  const auto h = noise_response(16384 + 2 * 8192, 9);  // m = 2
  for (std::size_t stagger : {0u, 3u}) {
    Convolver c = Convolver::with_late(h, stagger);
    std::vector<float> in(128, 0.0f), out(128);
    std::size_t fell = 0;
    for (std::size_t at = 0; at < 8 * 8192; at += 128) {
      std::fill(in.begin(), in.end(), at < 8192 ? 0.5f : 0.0f);
      c.process_chunk(in, out);
      if (!c.busy() && fell == 0) fell = at + 128;
    }
    EXPECT_EQ(fell, (2 + 3) * 8192 + 512 * stagger + 6400) << "stagger " << stagger;
  }
}

TEST(Convolver, NanInputKeepsItBusy) {
  Convolver c(noise_response(1500, 3));
  std::vector<float> x(BLOCK, 0.0f), y(BLOCK);
  x[100] = std::numeric_limits<float>::quiet_NaN();
  c.process(x, y);
  std::fill(x.begin(), x.end(), 0.0f);
  EXPECT_TRUE(c.busy());
  Convolver p(noise_response(1500, 3));
  std::vector<float> q(128, 0.0f), o(128);
  q[5] = std::numeric_limits<float>::quiet_NaN();
  p.process_chunk(q, o);
  EXPECT_TRUE(p.busy());
}

// Quiet input runs no transforms at all, from the start and once a tail has rung out.
TEST(Convolver, QuietInputRunsNoTransforms) {
  const auto h = noise_response(40000, 4);
  for (std::size_t piece : {0u, 128u}) {
    Convolver c = Convolver::with_late(h, 0);
    std::vector<float> silence(60000, 0.0f);
    run(c, silence, piece);
    EXPECT_EQ(c.transforms(), 0u) << piece;
    auto x = test_input(24000);
    run(c, x, piece);
    const auto used = c.transforms();
    EXPECT_GT(used, 0u);
    run(c, std::vector<float>(80000, 0.0f), piece);  // rings out
    ASSERT_FALSE(c.busy()) << piece;
    const auto settled = c.transforms();
    run(c, silence, piece);
    EXPECT_EQ(c.transforms(), settled) << piece;
  }
}

// After `rest`, nothing of the old input comes out, and new input sounds as from a fresh start.
TEST(Convolver, RestForgetsTheInput) {
  const auto h = noise_response(30000, 6);
  const auto x = test_input(30000);
  for (std::size_t piece : {0u, 128u}) {
    Convolver fresh = Convolver::with_late(h, 1);
    Convolver used = Convolver::with_late(h, 1);
    // Feed the used one for a whole number of late cycles so both clocks agree afterwards.
    run(used, std::vector<float>(x.begin(), x.begin() + 2 * 8192), piece);
    EXPECT_TRUE(used.busy());
    used.rest();
    EXPECT_FALSE(used.busy());
    run(fresh, std::vector<float>(2 * 8192, 0.0f), piece);
    const auto a = run(used, x, piece);
    const auto b = run(fresh, x, piece);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << i;
  }
}

// The AVX2 and portable kernels give bit-identical output in both modes.
TEST(Convolver, Avx2AndPortableAreBitIdentical) {
  verra::force_portable(false);
  if (!verra::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  const auto h = noise_response(30000, 8);
  const auto x = test_input(50000);
  for (std::size_t piece : {0u, 128u, 1000u}) {
    Convolver a = Convolver::with_late(h, 1);
    const auto ya = run(a, x, piece);
    verra::force_portable(true);
    Convolver b = Convolver::with_late(h, 1);
    const auto yb = run(b, x, piece);
    verra::force_portable(false);
    EXPECT_EQ(std::memcmp(ya.data(), yb.data(), ya.size() * sizeof(float)), 0) << "piece " << piece;
  }
}

// Two convolvers given their blocks together sound as each does alone, bit for bit, through
// silent gaps, with late stages, and when the two do not match (responses of other lengths).
TEST(Convolver, APairSoundsLikeTwoSingles) {
  const auto x = test_input(60000);
  for (std::size_t len_b : {30000u, 20000u}) {
    const auto ha = noise_response(30000, 4), hb = noise_response(len_b, 5);
    Convolver a = Convolver::with_late(ha, 1), b = Convolver::with_late(hb, 2);
    const auto ya = run(a, x, 0), yb = run(b, x, 0);
    Convolver pa = Convolver::with_late(ha, 1), pb = Convolver::with_late(hb, 2);
    std::vector<float> in(BLOCK), oa(BLOCK), ob(BLOCK);
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
      const std::size_t k = std::min(BLOCK, x.size() - at);
      std::fill(in.begin(), in.end(), 0.0f);
      std::copy(x.begin() + at, x.begin() + at + k, in.begin());
      Convolver::process_pair(pa, pb, in, oa, ob);
      ASSERT_EQ(std::memcmp(oa.data(), ya.data() + at, k * sizeof(float)), 0) << at << " " << len_b;
      ASSERT_EQ(std::memcmp(ob.data(), yb.data() + at, k * sizeof(float)), 0) << at << " " << len_b;
    }
  }
}

// A pair transforms each input block once for both, in the late stage as in the head: what a
// pair saves over two singles is the second convolver's forward transforms of both parts.
TEST(Convolver, APairTransformsItsInputOnce) {
  if (!verra::use_avx2()) GTEST_SKIP() << "pairs are formed on AVX2 processors only";
  const auto x = test_input(80000);
  const auto saved = [&](std::size_t len) {
    const auto ha = noise_response(len, 4), hb = noise_response(len, 5);
    Convolver a = Convolver::with_late(ha, 0), b = Convolver::with_late(hb, 1);
    Convolver pa = Convolver::with_late(ha, 0), pb = Convolver::with_late(hb, 1);
    std::vector<float> in(BLOCK), oa(BLOCK), ob(BLOCK);
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
      const std::size_t k = std::min(BLOCK, x.size() - at);
      std::fill(in.begin(), in.end(), 0.0f);
      std::copy(x.begin() + at, x.begin() + at + k, in.begin());
      a.process(in, oa);
      b.process(in, ob);
      Convolver::process_pair(pa, pb, in, oa, ob);
    }
    EXPECT_EQ(pa.transforms(), a.transforms());
    return b.transforms() - pb.transforms();
  };
  // The head alone (16384 frames: no late stage) saves its forward transforms; with a late
  // stage the late forward transforms are saved as well.
  const auto head = saved(HEAD_FRAMES);
  EXPECT_GT(head, 0u);
  EXPECT_GT(saved(40000), head);
}

TEST(Convolver, ProcessingNeitherAllocatesNorPlans) {
  const auto h = noise_response(40000, 10);
  const auto x = test_input(40000);
  Convolver a = Convolver::with_late(h, 0);
  Convolver b = Convolver::with_late(h, 2);
  std::vector<float> y(x.size());
  const auto plans = verra::dsp::fft_plans_made();
  verra::testing::RealtimeScope rt;
  for (std::size_t at = 0; at + BLOCK <= x.size(); at += BLOCK) {
    a.process(std::span<const float>(x.data() + at, BLOCK), std::span<float>(y.data() + at, BLOCK));
  }
  for (std::size_t at = 0; at + 128 <= x.size(); at += 128) {
    b.process_chunk(std::span<const float>(x.data() + at, 128),
                    std::span<float>(y.data() + at, 128));
  }
  a.rest();
  EXPECT_EQ(rt.allocations(), 0u);
  EXPECT_EQ(verra::dsp::fft_plans_made(), plans);
}

TEST(Convolver, ReachableUnderThePianoName) {
  ivorykit::stream::conv::Convolver c(std::vector<float>{0.5f});
  std::vector<float> x(BLOCK, 1.0f), y(BLOCK);
  c.process(x, y);
  EXPECT_FLOAT_EQ(y[10], 0.5f);
}

}  // namespace
