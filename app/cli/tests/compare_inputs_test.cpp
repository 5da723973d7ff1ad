/*
 * Tests the input side of the compare command on real and invented files. collect turns
 * command-line paths into a list of audio files, group splits those files into pieces whose
 * versions are labelled from the file names, find_midi looks for a MIDI file beside a piece's
 * renders, and load reads a piece into a clip engine with its loop length, gap, gains and
 * outlines. The level tests drive a_weighted_db and match_levels with synthetic sines, and list
 * and time_text are checked against the exact text the user sees. File tests write into the dir of
 * a ScratchFolder fixture.
 */
#include "app/cli/compare_inputs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "app/audio/audio_file.h"
#include "app/cli/tests/cli_run.h"
#include "testing/audio_test_files.h"

namespace fretverra::compare {
namespace {

namespace fs = std::filesystem;
using audio_tests::ScratchFolder;

// Computes amp·sin(2π·freq·i/rate) in double and narrows it to float, so a test that rebuilds the
// same sine gets the same floats bit for bit; the plain load test compares against sample 12 of a
// 13-frame sine this way.
std::vector<float> sine(double freq, double amp, std::size_t frames, double rate) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i)
    v[i] = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
  return v;
}

// Both channels get the same samples at 48000 Hz; right is copied before left is moved into place,
// because the move empties the argument.
clips::Clip clip_of(std::vector<float> left) {
  clips::Clip c;
  c.right = left;
  c.left = std::move(left);
  c.rate = 48000;
  return c;
}

// Makes a one-byte file: enough for tests that only look at names and extensions, and not valid
// audio, as the failed load of c.txt shows.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// Writes seconds × rate frames (10 s at 48000 Hz gives 480000) of one sine to both channels as
// 32-bit float WAV; an ASSERT inside a void helper only leaves the helper, so the calling test
// goes on after a failed write.
void write_sine(const fs::path& p, double freq, double amp, double seconds, uint32_t rate = 48000) {
  const auto s = sine(freq, amp, static_cast<std::size_t>(seconds * rate), rate);
  ASSERT_TRUE(write_wav(p, s, s, rate, Format::F32));
}

// Version labels in set order, so a set compares against a plain vector of strings.
std::vector<std::string> labels(const Set& s) {
  std::vector<std::string> out;
  for (const auto& v : s.versions) out.push_back(v.label);
  return out;
}

// Each case pairs the file names with the expected sets as (name, labels). In the fitting cases
// the label is the version number and the rest with only the first underscore turned into a space
// ("12 v2_final"), and versions keep the given order rather than numeric order. When a case does
// not fit (a piece with one version, a leading zero, differing case, a hidden file), every file
// lands in a single set named files, labelled by its stem.
TEST(CompareGroup, PiecesAndVersionsFromFileNames) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::vector<std::string>>> sets;
  };
  const std::vector<Case> cases = {
      {{"a_1_x.wav", "a_2_y.wav"}, {{"a", {"1 x", "2 y"}}}},
      {{"a_1_x.wav", "a_2_y.wav", "b_1_x.wav"}, {{"files", {"a_1_x", "a_2_y", "b_1_x"}}}},
      {{"d/song__1_x.wav", "d/song__2_y.flac"}, {{"song_", {"1 x", "2 y"}}}},
      {{"2024_mix_1_x.wav", "2024_mix_2_y.wav"}, {{"2024_mix", {"1 x", "2 y"}}}},
      {{"song_1_warm.wav", "song_02.wav"}, {{"files", {"song_1_warm", "song_02"}}}},
      {{"my_song_12_v2_final.wav", "my_song_3_a.wav", "b_1_x.wav", "b_2_y.wav"},
       {{"my_song", {"12 v2_final", "3 a"}}, {"b", {"1 x", "2 y"}}}},
      {{"Song_1_a.wav", "song_2_b.wav"}, {{"files", {"Song_1_a", "song_2_b"}}}},
      {{".hidden", "x_1_y.wav"}, {{"files", {".hidden", "x_1_y"}}}},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> files(c.files.begin(), c.files.end());
    const auto sets = group(files);
    // The first file name is streamed into failure messages so a failing case can be told apart
    // from the others.
    ASSERT_EQ(sets.size(), c.sets.size()) << c.files[0];
    for (std::size_t i = 0; i < sets.size(); ++i) {
      EXPECT_EQ(sets[i].name, c.sets[i].first);
      EXPECT_EQ(labels(sets[i]), c.sets[i].second) << c.files[0];
    }
  }
}

class CompareFiles : public ScratchFolder {};

// A folder contributes only its .wav and .flac files, not other extensions and not a directory
// named sub.wav, sorted by byte value so "B.wav" comes before "a.flac".
TEST_F(CompareFiles, CollectsFoldersSortedAndFilesAsNamed) {
  touch(dir / "B.wav");
  touch(dir / "a.flac");
  touch(dir / "c.txt");
  fs::create_directory(dir / "sub.wav");
  auto got = collect({dir});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, (std::vector<fs::path>{dir / "B.wav", dir / "a.flac"}));

  // A file named on the command line is kept whatever its extension and comes before the folder's
  // files: c.txt plus the two audio files make 3.
  auto with_text = collect({dir / "c.txt", dir});
  ASSERT_TRUE(with_text);
  EXPECT_EQ(with_text->size(), 3u);
  EXPECT_EQ(with_text->front(), dir / "c.txt");

  auto missing = collect({dir / "nope"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "nope").string() + ": not found");

  // One audio file is refused, as fewer than two versions leaves nothing to compare.
  auto one = collect({dir / "B.wav"});
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error(), "give at least two audio files (or a folder holding them)");

  // A text file named on the command line fails when its piece loads.
  const auto sets = group(*with_text);
  auto loaded = load(sets.front(), 48000, true);
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().find("neither a FLAC nor a WAV file"), std::string::npos) << loaded.error();
}

// find_midi looks in the folder of the set's renders: with one MIDI file there it serves any
// piece, while a file named after the piece (matched here with an upper-case extension) wins for
// that piece and leaves x with none, and a folder that does not exist gives none.
TEST_F(CompareFiles, FindsTheMidiFileBesideTheRenders) {
  const Set song{"song", {{"1 a", dir / "song_1_a.wav"}}, std::nullopt};
  const Set x{"x", {{"1 a", dir / "x_1_a.wav"}}, std::nullopt};
  EXPECT_EQ(find_midi(song), std::nullopt);
  touch(dir / "other.mid");
  EXPECT_EQ(find_midi(song), dir / "other.mid");  // the only one serves every piece
  EXPECT_EQ(find_midi(x), dir / "other.mid");
  touch(dir / "song.MID");
  EXPECT_EQ(find_midi(song), dir / "song.MID");
  EXPECT_EQ(find_midi(x), std::nullopt);
  const Set gone{"song", {{"1 a", dir / "missing" / "song_1_a.wav"}}, std::nullopt};
  EXPECT_EQ(find_midi(gone), std::nullopt);
}

TEST(CompareLevel, ACurveAtOneHundredHertz) {
  const double rate = 48000;
  const double at_100 = clips::a_weighted_db(clip_of(sine(100, 0.5, 48000, rate)), rate);
  const double at_1k = clips::a_weighted_db(clip_of(sine(1000, 0.5, 48000, rate)), rate);
  // The A weighting puts a 100 Hz tone about 19.1 dB below a 1 kHz tone of the same amplitude.
  EXPECT_NEAR(at_100 - at_1k, -19.1, 0.1);
  // A full-scale sine at 1 kHz (weight 1): the half spectrum holds half its mean power of 1/2.
  EXPECT_NEAR(clips::a_weighted_db(clip_of(sine(1000, 1.0, 48000, rate)), rate), 10 * std::log10(0.25), 0.01);
}

// 1048576 is 2^20 frames; the longer tone runs 70000 frames past it, and its level must come
// within 0.01 dB of the level of its first 2^20 frames alone.
TEST(CompareLevel, LongClipsMeasuredInBlocksAgreeWithOneTransform) {
  const double rate = 48000;
  auto tone = sine(750, 0.3, 1048576 + 70000, rate);
  const double blocks = clips::a_weighted_db(clip_of(tone), rate);
  tone.resize(1048576);
  const double whole = clips::a_weighted_db(clip_of(tone), rate);
  EXPECT_NEAR(blocks, whole, 0.01);
}

// Three sines differing in frequency and amplitude end with equal A-weighted levels to within 1e-4
// dB, and the largest absolute sample over all clips equals PEAK_AFTER_MATCH; only left is scanned
// since clip_of fills both channels alike.
TEST(CompareLevel, MatchingGivesEqualALevelsAndTheLoudestPeakAtMinusOne) {
  const double rate = 48000;
  std::vector<clips::Clip> clips{clip_of(sine(1000, 0.1, 24000, rate)),
                                 clip_of(sine(100, 0.5, 24000, rate)),
                                 clip_of(sine(3000, 0.01, 24000, rate))};
  match_levels(clips, rate);
  const double a0 = clips::a_weighted_db(clips[0], rate);
  float peak = 0;
  for (const auto& c : clips) {
    EXPECT_NEAR(clips::a_weighted_db(c, rate), a0, 1e-4);
    for (float v : c.left) peak = std::max(peak, std::fabs(v));
  }
  EXPECT_NEAR(peak, PEAK_AFTER_MATCH, 1e-6);
}

TEST_F(CompareFiles, LoadsAPieceLengthGapGainsAndTheMidiVersion) {
  write_sine(dir / "song_1_warm.wav", 1000, 0.2, 10.0);
  write_sine(dir / "song_2_bright.wav", 1000, 0.05, 9.5);
  Set set{"song", {{"1 warm", dir / "song_1_warm.wav"}, {"2 bright", dir / "song_2_bright.wav"}}, std::nullopt};

  auto plain = load(set, 48000, false);
  ASSERT_TRUE(plain);
  // The loop length is the shorter file, 9.5 s × 48000 = 456000 frames, and the gap is 24000
  // frames, 0.5 s at 48 kHz.
  EXPECT_EQ(plain->control.length, 456000u);
  EXPECT_EQ(plain->control.gap, 24000u);
  EXPECT_EQ(plain->gains_db, (std::vector<double>{0.0, 0.0}));
  // The samples are untouched.
  EXPECT_EQ(plain->engine->clips[0].left[12], sine(1000, 0.2, 13, 48000)[12]);
  EXPECT_EQ(plain->outlines.size(), 2u);
  EXPECT_EQ(plain->outlines[0].size(), OUTLINE_COLUMNS);
  // 0.2/√2 is the RMS of a sine of amplitude 0.2, so an outline column holds the RMS of its
  // stretch of audio.
  EXPECT_NEAR(plain->outlines[0][300], 0.2 / std::sqrt(2.0), 1e-3);

  auto matched = load(set, 48000, true);
  ASSERT_TRUE(matched);
  // Same frequency, amplitudes 0.2 and 0.05: the quieter file gets 20·log10(4) ≈ 12.04 dB more,
  // and the louder one is set so its peak of 0.2 lands on PEAK_AFTER_MATCH.
  EXPECT_NEAR(matched->gains_db[1] - matched->gains_db[0], 20 * std::log10(4.0), 1e-3);
  EXPECT_NEAR(matched->gains_db[0], 20 * std::log10(PEAK_AFTER_MATCH / 0.2), 1e-3);

  set.versions.push_back({"3 MIDI out", dir / "song.mid"});
  set.midi = dir / "song.mid";
  // A MIDI version becomes a silent clip of the loop length with gain 0, so it counts as a clip
  // and an outline like any render.
  auto with_midi = load(set, 44100, true);
  ASSERT_TRUE(with_midi);
  ASSERT_EQ(with_midi->engine->clips.size(), 3u);
  EXPECT_EQ(with_midi->outlines.size(), 3u);
  EXPECT_EQ(with_midi->gains_db.back(), 0.0);
  EXPECT_EQ(with_midi->engine->clips[2].left.size(), with_midi->control.length);
  EXPECT_EQ(with_midi->engine->clips[2].left[1000], 0.0f);

  write_sine(dir / "empty_1_a.wav", 1000, 0.2, 0.0);
  // A zero-length file refuses the whole piece, and the error names the piece rather than the
  // file.
  auto empty = load(Set{"empty", {{"1 a", dir / "empty_1_a.wav"}, {"2 b", dir / "song_1_warm.wav"}}, std::nullopt}, 48000, true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), "empty: an audio file is empty");
}

TEST_F(CompareFiles, NonFiniteSamplesAreRefusedNamingTheFile) {
  write_sine(dir / "song_1_warm.wav", 1000, 0.2, 1.0);
  // NaN and infinity at one sample are each refused, with and without level matching, and the
  // error names the file that holds them.
  for (const float bad : {NAN, INFINITY}) {
    auto s = sine(1000, 0.2, 48000, 48000);
    s[100] = bad;
    ASSERT_TRUE(write_wav(dir / "song_2_odd.wav", s, s, 48000, Format::F32));
    const Set set{"song",
                  {{"1 warm", dir / "song_1_warm.wav"}, {"2 odd", dir / "song_2_odd.wav"}},
                  std::nullopt};
    for (const bool match : {false, true}) {
      auto loaded = load(set, 44100, match);
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error(),
                (dir / "song_2_odd.wav").string() +
                    ": some of its samples are not finite numbers (NaN or infinity)");
    }
  }
}

TEST_F(CompareFiles, ListsPiecesWithLengthsAndGains) {
  fs::create_directory(dir / "dir");
  write_sine(dir / "dir/song_1_warm.wav", 1000, 0.2, 10.0);
  write_sine(dir / "dir/song_2_bright.wav", 500, 0.2, 10.0);
  const fs::path before = fs::current_path();
  // collect gets the relative "dir", so list prints relative paths; the working folder is restored
  // before the ASSERT, which would otherwise return and leave the process inside the scratch
  // folder.
  fs::current_path(dir);
  auto files = collect({"dir"});
  std::FILE* out = std::tmpfile();
  const bool listed = files && list(group(*files), 48000, false, out).ok();
  fs::current_path(before);
  ASSERT_TRUE(listed);
  const std::string text = clitest::drain(out);
  EXPECT_EQ(text,
            "song  (0:10.0)\n"
            "  1  1 warm                    +0.0 dB  dir/song_1_warm.wav\n"
            "  2  2 bright                  +0.0 dB  dir/song_2_bright.wav\n");
}

TEST(CompareTime, TenthsBeforeMinutes) {
  struct Case {
    uint64_t frames;
    const char* text;
  };
  for (const Case& c : std::vector<Case>{{0, "0:00.0"}, {2878080, "1:00.0"}, {2875200, "0:59.9"},
                                         {3081600, "1:04.2"}, {249600, "0:05.2"}, {28800000, "10:00.0"}}) {
    EXPECT_EQ(time_text(c.frames, 48000), c.text) << c.frames;
  }
}

}  // namespace
}  // namespace fretverra::compare
