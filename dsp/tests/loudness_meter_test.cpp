// The loudness meter that measures piece by piece against the whole-file measurements: the same
// integrated loudness and true peak to the last bit, whatever the pieces' sizes, including the
// files whose true peak takes the channel once more.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/loudness.h"
#include "testing/music_noise.h"

namespace {

namespace loud = fretverra_core::loudness;

struct Stereo {
  std::vector<float> left, right;
};

// Measures in pieces of `piece` frames (the last shorter); the number of passes it took.
int measure(const Stereo& s, double rate, std::size_t piece, double& lufs, double& peak,
            std::size_t most_raises = std::size_t{1} << 16) {
  loud::Meter m(rate, most_raises);
  int passes = 0;
  do {
    ++passes;
    for (std::size_t at = 0; at < s.left.size(); at += piece) {
      const std::size_t n = std::min(piece, s.left.size() - at);
      m.add(std::span(s.left).subspan(at, n), std::span(s.right).subspan(at, n));
    }
  } while (!m.finish() && passes < 4);
  lufs = m.integrated();
  peak = m.true_peak_db();
  return passes;
}

void expect_same(const Stereo& s, double rate, const char* what) {
  const double lufs = loud::integrated(s.left, s.right, rate);
  const double peak = loud::true_peak_db(s.left, s.right);
  for (std::size_t piece : {1u, 7u, 18u, 19u, 1024u, 4096u, 1u << 20}) {
    double l = 0.0, p = 0.0;
    const int passes = measure(s, rate, piece, l, p);
    EXPECT_LE(passes, 3) << what;
    // Equal bits (EXPECT_EQ treats two minus infinities as equal).
    EXPECT_EQ(l, lufs) << what << " in pieces of " << piece;
    EXPECT_EQ(p, peak) << what << " in pieces of " << piece;
  }
}

Stereo music(std::size_t n, std::uint64_t seed, double fade_in_seconds, double rate) {
  auto a = verra::testing::music_noise(n, rate, seed, 3.0, 2.0, fade_in_seconds);
  return Stereo{std::move(a.left), std::move(a.right)};
}

TEST(LoudnessMeter, PiecesGiveTheWholeFilesFigures) {
  expect_same(music(5 * 48000, 7, 0.0, 48000.0), 48000.0, "music");
  expect_same(music(3 * 44100 + 17, 8, 3.0, 44100.0), 44100.0, "music fading in");
  // A tone rising all the way: every cycle's interpolated peak a new high.
  Stereo rising{std::vector<float>(96000), std::vector<float>(96000)};
  for (std::size_t i = 0; i < rising.left.size(); ++i) {
    const double a = static_cast<double>(i) / 96000.0;
    rising.left[i] = static_cast<float>(a * std::sin(0.7 * static_cast<double>(i)));
    rising.right[i] = static_cast<float>(0.5 * a * std::cos(0.9 * static_cast<double>(i)));
  }
  expect_same(rising, 48000.0, "rising tone");
  expect_same(Stereo{std::vector<float>(30000), std::vector<float>(30000)}, 48000.0, "silence");
  expect_same(music(19000, 9, 0.0, 48000.0), 48000.0, "shorter than a gating block");
  expect_same(music(15, 10, 0.0, 48000.0), 48000.0, "fewer samples than the interpolator");
}

// With no room to note how a channel's scan raised its peak, each channel is taken again from
// the start the whole-file scan uses, and the figures stay the same.
TEST(LoudnessMeter, ChannelsTakenAgainGiveTheSameFigures) {
  for (std::uint64_t seed : {3u, 4u, 5u}) {
    const Stereo s = music(2 * 48000 + 5, seed, 1.0, 48000.0);
    double l = 0.0, p = 0.0;
    EXPECT_EQ(measure(s, 48000.0, 4000, l, p, 0), 3) << seed;
    EXPECT_EQ(p, loud::true_peak_db(s.left, s.right)) << seed;
    EXPECT_EQ(l, loud::integrated(s.left, s.right, 48000.0)) << seed;
  }
}

}  // namespace
