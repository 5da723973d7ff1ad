// The FLAC writer: sample conversion, the stream's only metadata block, refused settings, and
// files that an independent decoder accepts.
#include "app/audio/flac_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "app/audio/decode.h"
#include "app/audio/pcm.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

using audio_tests::ScratchFolder;

std::uint32_t be(const std::string& s, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(PcmInt, HeldScaledAndRoundedAwayFromZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float x;
    int bits;
    std::int32_t want;
  } cases[] = {
      {1.0f, 24, 8388607},
      {-1.0f, 24, -8388607},
      {1.5f, 24, 8388607},
      {-1.5f, 16, -32767},
      {1.0f, 16, 32767},
      {nan, 16, 0},
      // 0.5 x 32767 and 0.5 x 8388607 end in exactly one half.
      {0.5f, 16, 16384},
      {-0.5f, 16, -16384},
      {0.5f, 24, 4194304},
      {0.0f, 24, 0},
      {-0.0f, 16, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(pcm_int(c.x, c.bits), c.want) << c.x << " at " << c.bits;
}

// Every float of a sweep across -1..1 (each step a few hundred floats, so that halves and their
// neighbours come up) rounds as std::round rounds it.
TEST(PcmInt, AsTheLibrarysRounding) {
  for (const int bits : {16, 24}) {
    const double full = double((std::int64_t{1} << (bits - 1)) - 1);
    for (std::uint32_t u = 0; u < 0x3F800000u; u += 0x1F7) {
      for (const float sign : {1.0f, -1.0f}) {
        float x = 0.0f;
        std::memcpy(&x, &u, sizeof x);
        x *= sign;
        const auto want = static_cast<std::int32_t>(std::round(double(x) * full));
        ASSERT_EQ(pcm_int(x, bits), want) << x << " at " << bits;
        // The float nearest above an exact half of a step.
        const float half = float((std::floor(double(x) * full) + 0.5) / full);
        ASSERT_EQ(pcm_int(half, bits), static_cast<std::int32_t>(std::round(double(half) * full)))
            << half << " at " << bits;
      }
    }
  }
}

// A piece that is not a whole number of blocks, with a channel one frame longer.
struct Piece {
  std::vector<float> left, right;
};
Piece test_piece(std::size_t frames) {
  Piece p;
  for (std::size_t i = 0; i < frames; ++i) {
    p.left.push_back(static_cast<float>(0.8 * std::sin(0.01 * static_cast<double>(i))));
    p.right.push_back(static_cast<float>(0.5 * std::cos(0.003 * static_cast<double>(i))));
  }
  p.left.push_back(0.25f);
  return p;
}

TEST(FlacWriter, OnlyStreamInfoWithFixedBlockSizeAndLosslessSamples) {
  const Piece p = test_piece(10000);
  for (int bits : {16, 24}) {
    verra::Result<std::string> bytes = encode_flac(p.left, p.right, 44100, bits);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string& s = *bytes;
    ASSERT_EQ(s.substr(0, 4), "fLaC");
    EXPECT_EQ(static_cast<unsigned char>(s[4]), 0x80u) << "STREAMINFO, marked last";
    EXPECT_EQ(be(s, 5, 3), 34u);
    EXPECT_EQ(be(s, 8, 2), 4096u) << "minimum block size";
    EXPECT_EQ(be(s, 10, 2), 4096u) << "maximum block size";
    // Sample rate (20 bits), channels - 1 (3 bits), bits - 1 (5 bits), total frames (36 bits).
    const std::uint64_t packed = std::uint64_t{be(s, 18, 4)} << 32 | be(s, 22, 4);
    EXPECT_EQ(packed >> 44, 44100u);
    EXPECT_EQ((packed >> 41) & 7, 1u);
    EXPECT_EQ((packed >> 36) & 31, static_cast<unsigned>(bits - 1));
    EXPECT_EQ(packed & ((std::uint64_t{1} << 36) - 1), 10000u) << "the shorter channel's length";
    // The first frame follows STREAMINFO at once (its sync code).
    EXPECT_EQ(be(s, 42, 2) & 0xfffe, 0xfff8u);

    verra::Result<fretverra_core::audio::Decoded> back = fretverra_core::audio::flac(s);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->samples.size(), 20000u);
    EXPECT_FALSE(back->cut_short);
    const double full = std::ldexp(1.0, bits - 1);
    for (std::size_t i = 0; i < 10000; ++i) {
      ASSERT_EQ(back->samples[2 * i] * full, pcm_int(p.left[i], bits)) << i;
      ASSERT_EQ(back->samples[2 * i + 1] * full, pcm_int(p.right[i], bits)) << i;
    }
  }
}

TEST(FlacWriter, RatesAboveNinetySixKilohertzAreRefused) {
  const Piece p = test_piece(100);
  EXPECT_TRUE(encode_flac(p.left, p.right, 96000, 24));
  verra::Result<std::string> r = encode_flac(p.left, p.right, 192000, 24);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("FLAC encoding failed: ", 0), 0u) << r.error();
  verra::Result<std::string> zero = encode_flac(p.left, p.right, 0, 16);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().rfind("FLAC encoding failed: ", 0), 0u) << zero.error();
}

using FlacFile = ScratchFolder;

TEST_F(FlacFile, AFailedEncodingLeavesTheOldFileAndNoTemporary) {
  const auto target = dir / "take.flac";
  ASSERT_FALSE(verra::write_file_atomic(target, "old"));
  const Piece p = test_piece(100);
  verra::Status s = write_flac(target, p.left, p.right, 192000, 24);
  EXPECT_FALSE(s);
  EXPECT_EQ(audio_tests::slurp(target), "old");
  EXPECT_EQ(entries(), 1u);
  verra::Status missing = write_flac(dir / "no" / "take.flac", p.left, p.right, 48000, 24);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// The file is written as the encoder goes, with its metadata mended on the way; its bytes are
// those of the stream encoded in memory.
TEST_F(FlacFile, TheFileHoldsTheStreamEncodedInMemory) {
  for (std::size_t frames : {0u, 1u, 4095u, 4096u, 4097u, 30000u}) {
    for (int bits : {16, 24}) {
      const Piece p = test_piece(frames);
      const auto target = dir / "piece.flac";
      ASSERT_TRUE(write_flac(target, p.left, p.right, 44100, bits));
      EXPECT_EQ(audio_tests::slurp(target), *encode_flac(p.left, p.right, 44100, bits))
          << frames << " " << bits;
    }
  }
  EXPECT_EQ(entries(), 1u);
}

TEST_F(FlacFile, TheFlacToolAcceptsTheFile) {
  if (!audio_tests::have_tool("flac")) GTEST_SKIP() << "flac is not installed";
  const auto target = dir / "piece.flac";
  const Piece p = test_piece(9000);
  ASSERT_TRUE(write_flac(target, p.left, p.right, 48000, 24));
  EXPECT_EQ(audio_tests::tool_output("flac -t -s '" + target.string() + "' && echo ok"), "ok");
  // The empty piece is a valid stream too.
  ASSERT_TRUE(write_flac(target, {}, {}, 48000, 16));
  EXPECT_EQ(audio_tests::tool_output("flac -t -s '" + target.string() + "' && echo ok"), "ok");
}

}  // namespace
}  // namespace fretverra
