// The band render and the live limiting of a single part.
#include "app/cli/band_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "app/audio/decode.h"
#include "app/cli/render.h"
#include "app/cli/tests/render_fake_sound.h"
#include "app/player/limit_as_live.h"
#include "testing/audio_test_files.h"
#include "testing/smf_builder.h"

namespace fretverra {
namespace {

using render_tests::fake_sound;
namespace fs = std::filesystem;

// A 0.2-amplitude sine at −6 dB stays under the ceiling. The output must equal the input times the
// level, `LIVE_INPUT_GAIN` and `LIVE_OUTPUT_SCALE`, and the reduction must be 0.
TEST(LimitAsLive, QuietPartsPassAtTheirLevelInTime) {
  std::vector<float> left(5000), right(5000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = 0.2f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    // The right channel is the left negated, so each channel's scaling is checked on its own.
    right[i] = -left[i];
  }
  auto l = left, r = right;
  EXPECT_EQ(player::limit_as_live(l, r, -6.0f, 48000.0), 0.0f);
  ASSERT_EQ(l.size(), left.size());
  ASSERT_EQ(r.size(), right.size());
  // 10^(−6/20) ≈ 0.501.
  const float gain = static_cast<float>(std::pow(10.0, -6.0 / 20.0)) * player::LIVE_INPUT_GAIN;
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_FLOAT_EQ(l[i], left[i] * gain * player::LIVE_OUTPUT_SCALE) << i;
    EXPECT_FLOAT_EQ(r[i], right[i] * gain * player::LIVE_OUTPUT_SCALE) << i;
  }
}

TEST(LimitAsLive, LoudPartsAreHeldUnderTheCeiling) {
  std::vector<float> left(48000), right(48000);
  for (std::size_t i = 0; i < left.size(); ++i) {
    left[i] = right[i] = static_cast<float>(0.9 * std::sin(0.05 * static_cast<double>(i)));
  }
  const float reduction = player::limit_as_live(left, right, 6.0f, 48000.0);
  // 0.9 at +6 dB and the live +6 dB: about 1.8 x 2 against 0.891, some 12 dB.
  EXPECT_NEAR(reduction, 20.0 * std::log10(0.9 * 1.9952624 * 1.9952624 / 0.891), 0.5);
  float peak = 0;
  for (float x : left) peak = std::fmax(peak, std::fabs(x));
  // The ceiling is 0.891 times the output scale, with 0.01% slack for float rounding.
  EXPECT_LE(peak, 0.891f * player::LIVE_OUTPUT_SCALE * 1.0001f);

  // Empty buffers give no reduction and stay empty.
  std::vector<float> none_l, none_r;
  EXPECT_EQ(player::limit_as_live(none_l, none_r, 0.0f, 48000.0), 0.0f);
  EXPECT_TRUE(none_l.empty());
}

class BandRender : public audio_tests::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    // Channel 1 plays four notes from 0 s, channel 2 two notes, channel 3 none (a pedal only).
    verra::testing::TrackBuilder t;
    // This pedal is the only event on channel 3, so that part has no notes.
    t.controller(0, 2, 64, 127);
    for (int i = 0; i < 4; ++i) {
      // Channel 1's notes 40–43 follow one another, each 480 ticks long. Channel 2's two notes
      // start and end with the first two, six notes in all.
      t.note_on(0, 0, static_cast<std::uint8_t>(40 + i), 127);
      if (i < 2) t.note_on(0, 1, static_cast<std::uint8_t>(52 + i), 127);
      t.note_off(480, 0, static_cast<std::uint8_t>(40 + i));
      if (i < 2) t.note_off(0, 1, static_cast<std::uint8_t>(52 + i));
    }
    t.end();
    const auto b = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
    input = dir / "band.mid";
    ASSERT_FALSE(verra::write_file_atomic(input, std::string(b.begin(), b.end())));
  }
  RenderArgs band(std::vector<BandPart> parts) {
    RenderArgs a;
    a.input = input;
    a.band_part = std::move(parts);
    return a;
  }
  // Renders and collects whatever the render prints into `printed`.
  Outcome run(RenderArgs a, const SoundSource& sound = fake_sound()) {
    return render_tests::render_printing(std::move(a), sound, printed);
  }
  std::vector<float> samples(const fs::path& p) {
    auto d = fretverra_core::audio::decode(p);
    EXPECT_TRUE(d) << p;
    // A failed decode has already been recorded as a test failure; the empty vector lets the test
    // go on.
    return d ? d->samples : std::vector<float>{};
  }

  fs::path input;
  std::string printed;
};

TEST_F(BandRender, PartsLineUpAndTheirSumIsLimitedAsLive) {
  RenderArgs a = band({{1, 0.0f, dir / "bass.wav"}, {2, -3.0f, dir / "keys.wav"}});
  a.sound.preset = "loud";
  a.sound.verbose = true;
  ASSERT_FALSE(run(std::move(a))) << printed;
  // `rfind` at position 0 returning 0 checks that the printed text begins with this prefix.
  EXPECT_EQ(printed.rfind("2 parts (channel 1 at +0.0 dB, channel 2 at -3.0 dB), 6 notes, "
                          "together through the live limiter: it took at most ",
                          0),
            0u)
      << printed;
  const auto bass = samples(dir / "bass.wav");
  const auto keys = samples(dir / "keys.wav");
  ASSERT_EQ(bass.size(), keys.size());
  // Both files decode to the same length, longer than two seconds at 48000 samples a second.
  ASSERT_GT(bass.size(), 2u * 48000u);
  float peak = 0;
  for (std::size_t i = 0; i < bass.size(); ++i)
    peak = std::fmax(peak, std::fabs(bass[i] + keys[i]));
  // 0.891 × 0.5011872 ≈ 0.4466, so the sample-wise sum of the parts must lie between 0.4 and that.
  EXPECT_LE(peak, 0.891f * 0.5011872f * 1.0001f);
  EXPECT_GT(peak, 0.4f);  // the limiter held the band at its ceiling
}

TEST_F(BandRender, QuietBandPassesExactlyAndSilentPartsGetAFile) {
  RenderArgs a = band({{1, -6.0f, dir / "one.wav"}, {3, 0.0f, dir / "three.wav"}});
  a.sound.preset = "quiet";
  a.sound.verbose = true;
  ASSERT_FALSE(run(std::move(a)));
  // The silent channel is warned about first, and the quiet band reports a reduction of 0.0 dB.
  EXPECT_EQ(printed.rfind("warning: no notes on channel 3\n2 parts (channel 1 at -6.0 dB, "
                          "channel 3 at +0.0 dB), 4 notes, together through the live limiter: "
                          "it took at most 0.0 dB; ",
                          0),
            0u)
      << printed;
  const auto one = samples(dir / "one.wav");
  const auto three = samples(dir / "three.wav");
  EXPECT_EQ(one.size(), three.size());
  // The silent part still gets a file: all zeros, as long as the sounding part's.
  for (float x : three) ASSERT_EQ(x, 0.0f);

  // The same part rendered alone, scaled by its band level, is the part's file.
  RenderArgs b;
  b.input = input;
  b.output = dir / "alone.wav";
  b.channel = 1;
  b.sound.preset = "quiet";
  ASSERT_FALSE(run(std::move(b)));
  const auto alone = samples(dir / "alone.wav");
  ASSERT_EQ(alone.size(), one.size());
  const float level = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
  // Exact equality, not nearness: with nothing limited, each of the part's samples is the solo
  // render's times 10^(−6/20).
  for (std::size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], alone[i] * level) << i;
}

TEST_F(BandRender, PartPresetsAndRefusals) {
  std::vector<std::string> asked;
  RenderArgs a = band({{2, 0.0f, dir / "a.wav"}, {1, 0.0f, dir / "b.wav"}});
  a.sound.preset_file = dir / "nonexistent.json";
  // The later preset for channel 1 wins ("second"), and channel 5 names no part, so its preset is
  // never asked for. Channel 2, with no part preset, is built with "default".
  a.part_preset = {{1, "first"}, {1, "second"}, {5, "unused"}};
  ASSERT_FALSE(run(a, fake_sound(&asked)));
  EXPECT_EQ(asked, (std::vector<std::string>{"default", "second"}));
  // A part preset replaces the shared preset file for its channel; the other part keeps that file.
  EXPECT_EQ(part_sound(a, 1).preset_file, std::nullopt);
  EXPECT_EQ(part_sound(a, 2).preset_file, dir / "nonexistent.json");

  const auto p = [&](std::uint8_t ch, const char* file) { return BandPart{ch, 0.0f, dir / file}; };
  // Status 1 is for a part list that is refused as given, and status 2 for output paths that
  // cannot be written.
  const struct {
    std::vector<BandPart> parts;
    int kind;
    std::string text;
  } cases[] = {
      {{p(1, "1"), p(2, "2"), p(3, "3"), p(4, "4"), p(5, "5")}, 1, "5 parts: at most 4"},
      {{p(3, "1"), p(5, "2"), p(3, "3")}, 1, "channel 3 is given twice"},
      {{p(1, "x.wav"), p(2, "x.wav")},
       2,
       "cannot write " + (dir / "x.wav").string() + ": " + (dir / "x.wav").string() +
           " is written by this render too"},
      {{p(1, "band.mid")},
       2,
       "cannot write " + (dir / "band.mid").string() + ": it is the input file"},
      {{p(1, "ok.wav"), BandPart{2, 0.0f, dir / "none" / "x.wav"}},
       2,
       "cannot write " + (dir / "none" / "x.wav").string() + ": No such file or directory"},
  };
  // The last case's first part targets `ok.wav`. The second part's folder does not exist, so the
  // whole render is refused and "old" must survive.
  ASSERT_FALSE(verra::write_file_atomic(dir / "ok.wav", "old"));
  for (const auto& c : cases) {
    std::vector<std::string> built;
    const auto failed = run(band(c.parts), fake_sound(&built));
    ASSERT_TRUE(failed) << c.text;
    EXPECT_EQ(failed->status, c.kind);
    EXPECT_EQ(failed->message, c.text);
    // `fake_sound` records every sound it builds, so an empty list shows that no part was
    // rendered.
    EXPECT_TRUE(built.empty()) << c.text;  // refused before any part rendered
  }
  // The parts' files are all or nothing: the first part's old file stays.
  EXPECT_EQ(audio_tests::slurp(dir / "ok.wav"), "old");

  RenderArgs tail = band({p(1, "t.wav")});
  // A NaN tail is refused with its own message.
  tail.max_tail = std::nan("");
  const auto refused = run(std::move(tail));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "--max-tail NaN is not a time in seconds");

  RenderArgs rate = band({p(1, "r.wav")});
  rate.rate = 22050;
  // The input is missing, yet the message is about the rate, so the rate is checked before the
  // file is read.
  rate.input = dir / "missing.mid";
  const auto failed = run(std::move(rate));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->message, "unsupported sample rate 22050 (use 44100, 48000 or 96000)");
}

}  // namespace
}  // namespace fretverra
