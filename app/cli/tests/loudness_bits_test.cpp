// The loudness subcommand measures files as they are decoded; its figures must be those of the
// whole decoded file to the last bit, in every file form, for a file cut short, and for files
// of more channels than two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/audio/audio_file.h"
#include "app/audio/decode.h"
#include "app/cli/loudness.h"
#include "app/cli/tests/cli_run.h"
#include "base/random.h"
#include "dsp/loudness.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

namespace fs = std::filesystem;
namespace loud = fretverra_core::loudness;

// Holds one stereo signal shared by both tests, written out in several forms and checked against a
// direct measurement of each decoded file.
class LoudnessBits : public audio_tests::ScratchFolder {
 protected:
  // Music-like noise bursts, 7 s at 48 kHz.
  void SetUp() override {
    ScratchFolder::SetUp();
    verra::SplitMix64 rng(99);
    // 7 s plus 123 frames, 336123 in all, so the length is neither a whole number of seconds nor
    // of 9000-frame bursts.
    const std::size_t n = 7 * 48000 + 123;
    left.resize(n);
    right.resize(n);
    double env = 0.0, lp_l = 0.0, lp_r = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      // Every 9000 frames (0.1875 s) a new burst starts: silent one time in five, otherwise at a
      // level between 0.1 and 0.9.
      if (i % 9000 == 0) env = rng.uniform() < 0.2 ? 0.0 : 0.1 + 0.8 * rng.uniform();
      // The level decays by a factor of 0.99995 per frame within each burst.
      env *= 0.99995;
      // A one-pole low-pass of white noise in [-1, 1]; lp stays within [-1, 1] because each step
      // keeps 0.7 of it and adds 0.3 of the new sample.
      lp_l += 0.3 * (2.0 * rng.uniform() - 1.0 - lp_l);
      lp_r += 0.3 * (2.0 * rng.uniform() - 1.0 - lp_r);
      // Left can reach 2 × 0.9 = 1.8 and right 1.35, so samples can pass full scale.
      left[i] = static_cast<float>(2.0 * env * lp_l);
      right[i] = static_cast<float>(1.5 * env * lp_r);
    }
  }

  // The command's JSON figures of one file, and the whole decoded file's.
  void expect_whole_figures(const fs::path& file) {
    LoudnessArgs args;
    args.files = {file};
    args.json = true;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // A false result means the command succeeded; its JSON array has been written to out.
    ASSERT_FALSE(measure_loudness(args, out, err)) << file;
    const auto got = nlohmann::json::parse(clitest::drain(out));
    std::fclose(err);
    auto d = fretverra_core::audio::decode(file);
    ASSERT_TRUE(d) << d.error();
    // Resampling to the file's own rate gives the two-channel clip that the reference figures are
    // measured on.
    const auto clip = fretverra_core::audio::resample(*d, d->rate);
    const double lufs = loud::integrated(clip.left, clip.right, d->rate);
    const double peak = loud::true_peak_db(clip.left, clip.right);
    // A null figure is read as minus infinity, the level of silence, which JSON has no number for.
    const auto figure = [](const nlohmann::json& v) {
      return v.is_null() ? -INFINITY : v.get<double>();
    };
    // Compared exactly, with no tolerance: the streamed figures must equal those of the whole
    // decoded file bit for bit.
    EXPECT_EQ(figure(got[0]["lufs"]), lufs) << file;
    EXPECT_EQ(figure(got[0]["true_peak"]), peak) << file;
    // Seconds are the clip's frame count over the file's rate.
    EXPECT_EQ(got[0]["seconds"].get<double>(), static_cast<double>(clip.left.size()) / d->rate)
        << file;
  }

  std::vector<float> left, right;
};

TEST_F(LoudnessBits, EveryFileFormGivesTheWholeFilesFigures) {
  // Two integer WAV forms, float WAV, and two FLAC forms; each file is both measured by the
  // command and decoded for reference.
  for (const auto& [name, form] : {std::pair{"s16.wav", Format::S16},
                                   {"s24.wav", Format::S24},
                                   {"f32.wav", Format::F32},
                                   {"s16.flac", Format::S16},
                                   {"s24.flac", Format::S24}}) {
    ASSERT_TRUE(write_audio(dir / name, left, right, 48000, form)) << name;
    expect_whole_figures(dir / name);
  }
}

TEST_F(LoudnessBits, CutShortAndManyChannelFiles) {
  ASSERT_TRUE(write_audio(dir / "full.wav", left, right, 48000, Format::S24));
  ASSERT_TRUE(write_audio(dir / "full.flac", left, right, 48000, Format::S24));
  for (const char* name : {"full.wav", "full.flac"}) {
    std::string bytes = audio_tests::slurp(dir / name);
    // Keeps two thirds of the bytes plus one, so the data ends well short of the length the file
    // states.
    bytes.resize(bytes.size() * 2 / 3 + 1);
    const fs::path cut = dir / ("cut-" + std::string(name));
    ASSERT_FALSE(verra::write_file_atomic(cut, bytes));
    expect_whole_figures(cut);
  }
  // Three channels of 16-bit samples, the third louder than the others.
  const std::size_t n = left.size();
  // 44100 Hz here, unlike the 48 kHz of the other files.
  auto header = wav_header(3, 44100, Format::S16, n);
  ASSERT_TRUE(header);
  std::string three = *header;
  three[22] = 3;  // the plain header's channel count
  for (std::size_t i = 0; i < n; ++i) {
    // Each frame holds left, right, and a third channel 0.9 times their sum.
    for (float x : {left[i], right[i], 0.9f * (left[i] + right[i])}) {
      // Clamped to [-1, 1] before scaling by 32767, since the signal passes full scale; each value
      // is then written low byte first.
      const auto v =
          static_cast<std::int16_t>(std::lround(std::fmax(-1.f, std::fmin(1.f, x)) * 32767));
      three.push_back(static_cast<char>(v & 0xff));
      three.push_back(static_cast<char>((v >> 8) & 0xff));
    }
  }
  ASSERT_FALSE(verra::write_file_atomic(dir / "three.wav", three));
  expect_whole_figures(dir / "three.wav");
  // One channel.
  auto mono = wav_header(1, 48000, Format::S16, n);
  ASSERT_TRUE(mono);
  std::string one = *mono;
  for (std::size_t i = 0; i < n; ++i) {
    const auto v =
        static_cast<std::int16_t>(std::lround(std::fmax(-1.f, std::fmin(1.f, left[i])) * 32767));
    one.push_back(static_cast<char>(v & 0xff));
    one.push_back(static_cast<char>((v >> 8) & 0xff));
  }
  ASSERT_FALSE(verra::write_file_atomic(dir / "one.wav", one));
  expect_whole_figures(dir / "one.wav");
}

}  // namespace
}  // namespace fretverra
