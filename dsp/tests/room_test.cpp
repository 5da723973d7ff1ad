#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/random.h"
#include "dsp/reverb_irs.h"
#include "dsp/room.h"

namespace rv = fretverra_core::reverb;
using fretverra_core::dsp::ReverbSpec;
using fretverra_core::stream::room::guard;
using fretverra_core::stream::room::QUIET_LEVEL;
using fretverra_core::stream::room::Room;

namespace {

constexpr double RATE = 48000.0;
constexpr std::size_t B = 1024;

ReverbSpec spec(double amount) {
  ReverbSpec s;
  s.amount = amount;
  return s;
}

rv::Irs parallel(std::vector<float> l, std::vector<float> r) {
  return rv::Irs{rv::Irs::Shape::Parallel, {std::move(l), std::move(r)}};
}

std::vector<float> decaying(std::size_t len, double frames_per_neper, float gain = 1.0f) {
  verra::SplitMix64 r(len);
  std::vector<float> h(len);
  for (std::size_t i = 0; i < len; ++i) {
    h[i] = gain *
           static_cast<float>((2.0 * r.uniform() - 1.0) * std::exp(-double(i) / frames_per_neper));
  }
  return h;
}

// Feeds blocks to a room; records the output and, per block, whether the room rests after it.
struct Feed {
  explicit Feed(Room& r, bool in_pieces = false) : room(r), pieces(in_pieces) {}
  void block(float l0 = 0.0f, std::size_t at = 0) {
    std::vector<float> l(B, 0.0f), r(B, 0.0f);
    l[at] = l0;
    if (pieces) {
      for (std::size_t p = 0; p < B; p += 128) {
        room.run(std::span<float>(l.data() + p, 128), std::span<float>(r.data() + p, 128), true);
      }
    } else {
      room.run(l, r, false);
    }
    out_l.insert(out_l.end(), l.begin(), l.end());
    out_r.insert(out_r.end(), r.begin(), r.end());
    resting.push_back(room.resting());
  }
  // Index of the first block after which the room rests, from block `from` on.
  std::size_t cut_block(std::size_t from = 0) const {
    for (std::size_t i = from; i < resting.size(); ++i) {
      if (resting[i]) return i;
    }
    return resting.size();
  }
  Room& room;
  bool pieces;
  std::vector<float> out_l, out_r;
  std::vector<bool> resting;
};

// The last block holding an output sample that is not quiet (NaN included).
std::size_t last_loud_block(const Feed& run) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < run.out_l.size(); ++i) {
    const bool quiet =
        std::fabs(run.out_l[i]) < QUIET_LEVEL && std::fabs(run.out_r[i]) < QUIET_LEVEL;
    if (!quiet) last = i / B;
  }
  return last;
}

TEST(Room, TrueStereoRoutesEachInputToBothEars) {
  rv::Irs irs{rv::Irs::Shape::TrueStereo,
              {{1.0f}, {0.0f, 0.5f}, {0.0f, 0.0f, 0.25f}, {0.0f, 0.0f, 0.0f, 0.125f}}};
  for (bool piece : {false, true}) {
    Room room(irs, spec(1.0), RATE);
    std::vector<float> l(B, 0.0f), r(B, 0.0f);
    l[10] = 1.0f;
    r[20] = 1.0f;
    l[B - 1] = r[B - 1] = 7.0f;  // beyond a 100-frame piece: left alone
    room.run(l, r, piece);
    EXPECT_NEAR(l[10], 1.0f + 0.8f, 1e-6);
    EXPECT_NEAR(r[11], 0.8f * 0.5f, 1e-6);
    EXPECT_NEAR(l[22], 0.8f * 0.25f, 1e-6);
    EXPECT_NEAR(r[20], 1.0f, 1e-6);
    EXPECT_NEAR(r[23], 0.8f * 0.125f, 1e-6);
    EXPECT_NEAR(l[11], 0.0f, 1e-6);
    EXPECT_NEAR(r[10], 0.0f, 1e-6);
    if (piece) {
      // A piece of 100 frames processes just those.
      std::vector<float> a(100, 0.0f), b(B, 7.0f);
      a[0] = 1.0f;
      std::fill(b.begin(), b.begin() + 100, 0.0f);
      room.run(a, b, true);
      EXPECT_NEAR(a[0], 1.8f, 1e-6);
      EXPECT_NEAR(b[1], 0.4f, 1e-6);
      EXPECT_EQ(b[100], 7.0f);
    }
  }
}

TEST(Room, ParallelKeepsTheChannelsApart) {
  Room room(parallel({0.5f}, {0.0f, 0.25f}), spec(0.5), RATE);
  std::vector<float> l(B, 0.0f), r(B, 0.0f);
  l[3] = 1.0f;
  room.run(l, r, false);
  EXPECT_NEAR(l[3], 1.0f + 0.4f * 0.5f, 1e-6);
  for (float v : r) EXPECT_EQ(v, 0.0f);
}

TEST(Room, GuardFindsTheLatestLoudPart) {
  // A smooth decay at 48 kHz with a 0.2 s window: the window in whole blocks, 10 x 1024.
  std::vector<float> smooth(96000);
  for (std::size_t i = 0; i < smooth.size(); ++i)
    smooth[i] = static_cast<float>(std::exp(-double(i) / 9000.0));
  EXPECT_EQ(guard(smooth, 9600), 10u * B);
  // Silent for 3 s, then a click: the end of the click's block.
  std::vector<float> click(200000, 0.0f);
  click[144000] = 0.3f;
  EXPECT_EQ(guard(click, 9600), (144000 / B + 1) * B);
  // A late echo 20 dB above what came just before it counts; one below does not.
  auto echo = smooth;
  echo[60000] = 0.5f;
  EXPECT_EQ(guard(echo, 9600), (60000 / B + 1) * B);
  echo[60000] = static_cast<float>(5.0 * std::exp(-(60000.0 - 10.0 * B) / 9000.0));
  EXPECT_EQ(guard(echo, 9600), 10u * B);
  // Short and empty responses; NaN samples are ignored.
  EXPECT_EQ(guard(std::vector<float>(500, 0.1f), 9600), B);
  EXPECT_EQ(guard(std::vector<float>{}, 9600), 0u);
  auto nan = smooth;
  nan[95000] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(guard(nan, 9600), 10u * B);
  EXPECT_EQ(guard(smooth, 0), B);  // a window of at least one block
}

TEST(Room, SilenceNeededCoversEveryResponse) {
  std::vector<float> click(50000, 0.0f);
  click[0] = 1.0f;
  click[40000] = 0.5f;
  Room room(parallel({1.0f}, click), spec(0.3), RATE);
  EXPECT_EQ(room.quiet_needed(), 9600u);
  EXPECT_EQ(room.silence_needed(), (40000 / B + 1) * B);
  Room plain(parallel({1.0f}, {1.0f}), spec(0.3), RATE);
  EXPECT_EQ(plain.silence_needed(), 9600u);
}

// A long loud tail: the cut waits for 0.2 s of quiet output (counted in whole quiet blocks),
// and what it drops was below the threshold.
TEST(Room, CutWaitsForQuietOutput) {
  const auto h = decaying(60000, 3000.0);
  Room room(parallel(h, h), spec(1.0), RATE);
  Feed run(room);
  run.block(0.5f, 7);
  for (int i = 0; i < 70; ++i) run.block();
  const std::size_t quiet_from = last_loud_block(run) + 1;
  EXPECT_GT(quiet_from, room.silence_needed() / B);  // quiet is the binding condition here
  EXPECT_EQ(run.cut_block(), quiet_from + 9) << "ten quiet blocks cover 9600 frames";
  EXPECT_FALSE(room.busy());
  // The uncut convolution differs from what was played by less than the threshold.
  fretverra_core::stream::conv::Convolver ref(h);
  std::vector<float> x(run.out_l.size(), 0.0f), y(B);
  x[7] = 0.5f;
  for (std::size_t at = 0; at < x.size(); at += B) {
    ref.process(std::span<const float>(x.data() + at, B), y);
    for (std::size_t k = 0; k < B; ++k) {
      ASSERT_NEAR(run.out_l[at + k], x[at + k] + 0.8f * y[k], QUIET_LEVEL) << at + k;
    }
  }
}

// A late echo after a quiet stretch: the output is exactly silent for 3 s, yet the cut waits
// for the guard, so the echo sounds.
TEST(Room, LateEchoIsNotCut) {
  std::vector<float> h(150000, 0.0f);
  h[0] = 1.0f;
  h[144000] = 0.5f;
  Room room(parallel(h, h), spec(1.0), RATE);
  Feed run(room);
  run.block(1.0f, 0);
  for (int i = 0; i < 160; ++i) run.block();
  EXPECT_NEAR(run.out_l[144000], 0.4f, 1e-5);
  const std::size_t echo_block = 144000 / B;
  EXPECT_GT(run.cut_block(), echo_block);
  EXPECT_EQ(run.cut_block(), std::max(room.silence_needed() / B, echo_block + 10));
}

// One non-zero input sample in the silence starts both counts again.
TEST(Room, OneSampleOfInputResetsTheCounts) {
  const auto h = decaying(8000, 500.0);
  Room room(parallel(h, h), spec(1.0), RATE);
  Feed run(room);
  run.block(0.5f, 0);
  for (int i = 0; i < 20; ++i) run.block();
  const std::size_t first_cut = run.cut_block();
  ASSERT_LT(first_cut, run.resting.size());

  Room again(parallel(h, h), spec(1.0), RATE);
  Feed run2(again);
  run2.block(0.5f, 0);
  for (std::size_t i = 1; i < first_cut; ++i) run2.block();
  run2.block(1e-12f, 500);  // tiny: the output stays quiet
  for (int i = 0; i < 20; ++i) run2.block();
  EXPECT_EQ(run2.cut_block(), first_cut + 10);
}

// NaN in the output is never quiet: counting starts after the last NaN block.
TEST(Room, NanOutputIsNeverQuiet) {
  const auto h = decaying(3000, 300.0);
  Room room(parallel(h, h), spec(1.0), RATE);
  Feed run(room);
  run.block(std::numeric_limits<float>::quiet_NaN(), 5);
  for (int i = 0; i < 30; ++i) run.block();
  std::size_t last_nan = 0;
  for (std::size_t i = 0; i < run.out_l.size(); ++i) {
    if (std::isnan(run.out_l[i])) last_nan = i / B;
  }
  EXPECT_GT(last_nan, 0u);
  EXPECT_EQ(run.cut_block(), last_nan + 10);
}

// After the cut the room is idle, and new input sounds as from a fresh start.
TEST(Room, AfterTheCutNewInputSoundsFresh) {
  const auto h = decaying(30000, 1500.0);
  for (bool piece : {false, true}) {
    Room used(parallel(h, h), spec(0.7), RATE);
    Feed run(used, piece);
    run.block(0.5f, 0);
    for (int i = 0; i < 80; ++i) run.block();
    ASSERT_TRUE(used.resting());
    ASSERT_FALSE(used.busy());
    Room fresh(parallel(h, h), spec(0.7), RATE);
    verra::SplitMix64 rng(3);
    for (int blk = 0; blk < 40; ++blk) {
      std::vector<float> l(B, 0.0f), r(B, 0.0f);
      if (blk < 3) {
        for (auto& v : l) v = static_cast<float>(rng.uniform() - 0.5);
      }
      auto l2 = l, r2 = r;
      if (piece) {
        for (std::size_t at = 0; at < B; at += 128) {
          used.run(std::span<float>(l.data() + at, 128), std::span<float>(r.data() + at, 128),
                   true);
          fresh.run(std::span<float>(l2.data() + at, 128), std::span<float>(r2.data() + at, 128),
                    true);
        }
      } else {
        used.run(l, r, false);
        fresh.run(l2, r2, false);
      }
      for (std::size_t k = 0; k < B; ++k) ASSERT_NEAR(l[k], l2[k], 1e-5) << blk << ":" << k;
      if (blk < 3) {
        EXPECT_FALSE(used.resting());
      }
    }
  }
}

// A generated room built from a response set; the cut happens and leaves the room idle.
TEST(Room, GeneratedRoomRestsAfterItsTail) {
  ReverbSpec s = spec(0.4);
  s.decay = 0.3;
  s.character = 6;
  const auto irs = rv::irs(s, RATE, 1);
  Room room(*irs, s, RATE);
  Feed run(room);
  run.block(0.8f, 100);
  for (int i = 0; i < 200 && !room.resting(); ++i) run.block();
  EXPECT_TRUE(room.resting());
  EXPECT_FALSE(room.busy());
}

}  // namespace
