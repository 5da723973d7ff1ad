// lowverra-cli render from its words: the statuses and messages a user sees, and the demo song
// rendered with the default sound and read back by the audio tools.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/cli/tests/cli_run.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

using audio_tests::have_tool;
using audio_tests::tool_output;
using clitest::Outcome;
namespace fs = std::filesystem;

const fs::path DEMO = fs::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid";

// Builds on the scratch folder fixture, which supplies `dir` and `entries()`; every test here
// starts in an empty folder.
class CliRender : public audio_tests::ScratchFolder {
 protected:
  // Takes the words by value and puts "render" first, so each case lists only what follows the
  // subcommand and the caller's vector stays as it was.
  Outcome run(std::vector<std::string> words) {
    words.insert(words.begin(), "render");
    return clitest::run(std::move(words));
  }
  // Full path of a file in the scratch folder, as a string usable both as an argument and inside
  // an expected message.
  std::string p(const char* name) const { return (dir / name).string(); }
};

TEST_F(CliRender, BadInputAndOutputsGetTheirStatus) {
  // Each write is expected to give a false result, which these tests take as success; an empty
  // .mid is enough to fail MIDI parsing.
  ASSERT_FALSE(verra::write_file_atomic(dir / "empty.mid", ""));
  ASSERT_FALSE(verra::write_file_atomic(dir / "bad.kvevents", "0.5 /kv/note_on 60\nnonsense\n"));
  ASSERT_FALSE(verra::write_file_atomic(dir / "big.json", ""));
  // 63 << 20 is 66,060,288 bytes, far past the 1 MB preset limit, so the size check must refuse
  // the file before reading it.
  fs::resize_file(dir / "big.json", std::uintmax_t(63) << 20);  // sparse: nothing is written
  // Status 1 is expected for unreadable or unsupported input and options, and 2 for an output path
  // that clashes with the input or with another output of the same run.
  const struct {
    std::vector<std::string> words;
    int status;
    std::string err;
  } cases[] = {
      {{DEMO.string(), "-o", p("out.wav"), "--rate", "22050"},
       1,
       "error: unsupported sample rate 22050 (use 44100, 48000 or 96000)\n"},
      {{p("missing.mid"), "-o", p("out.wav")},
       1,
       "error: cannot read " + p("missing.mid") + ": No such file or directory\n"},
      {{p("empty.mid"), "-o", p("out.wav")}, 1, "error: invalid MIDI file: "},
      {{p("bad.kvevents"), "-o", p("out.wav")},
       1,
       "error: " + p("bad.kvevents") + ": line 2: not SECONDS ADDRESS ARG ...: nonsense\n"},
      {{DEMO.string(), "-o", p("out.wav"), "--preset-file", p("big.json")},
       1,
       "error: cannot read preset file " + p("big.json") + ": it is larger than 1 MB\n"},
      {{p("empty.mid"), "-o", p("empty.mid")},
       2,
       "error: cannot write " + p("empty.mid") + ": it is the input file\n"},
      {{DEMO.string(), "-o", p("out.wav"), "--report", p("out.wav")},
       2,
       "error: cannot write " + p("out.wav") + ": " + p("out.wav") +
           " is written by this render too\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.words);
    EXPECT_EQ(o.status, c.status) << c.err;
    EXPECT_EQ(o.out, "");
    // Only the start of stderr is compared, because some messages, such as the invalid MIDI one,
    // go on with the parser's own detail.
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
  }
  // Only the three files made above remain, so no refused case left an output, a report or a
  // partly written file.
  EXPECT_EQ(entries(), 3u);  // nothing written
}

TEST_F(CliRender, DemoToFlacWithTheDefaultSound) {
  const Outcome o = run({DEMO.string(), "-o", p("demo.flac"), "--report", p("demo.json")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(fs::exists(dir / "demo.json"));
  // The render and the report are checked first, so they are still tested on machines without the
  // tools.
  if (!have_tool("flac") || !have_tool("soxi")) GTEST_SKIP() << "flac or soxi is not installed";
  // `flac -t -s` prints nothing when the file decodes and its checksums match.
  EXPECT_EQ(tool_output("flac -t -s '" + p("demo.flac") + "'"), "");
  EXPECT_EQ(tool_output("soxi -r '" + p("demo.flac") + "'"), "48000");
  EXPECT_EQ(tool_output("soxi -c '" + p("demo.flac") + "'"), "2");
  EXPECT_EQ(tool_output("soxi -b '" + p("demo.flac") + "'"), "24");
  // Every metadata block prints a type line, so this text also shows that STREAMINFO is the only
  // block and that all blocks hold 4096 samples.
  EXPECT_EQ(tool_output("metaflac --list '" + p("demo.flac") +
                        "' | grep -E '^ *(type|minimum blocksize|maximum blocksize):'"),
            "  type: 0 (STREAMINFO)\n  minimum blocksize: 4096 samples\n"
            "  maximum blocksize: 4096 samples");
}

TEST_F(CliRender, DemoLevelledAndNormalized) {
  // Both halves need these tools, so the whole test is skipped up front.
  if (!have_tool("ffmpeg") || !have_tool("soxi")) GTEST_SKIP() << "ffmpeg or soxi is missing";
  const Outcome levelled = run({DEMO.string(), "-o", p("level.wav"), "--loudness", "-14"});
  ASSERT_EQ(levelled.status, 0) << levelled.err;
  // The levelled render reports its measured loudness and true peak on stderr.
  EXPECT_NE(levelled.err.find(" LUFS, true peak "), std::string::npos) << levelled.err;
  const auto [lufs, peak] = audio_tests::ffmpeg_loudness(dir / "level.wav");
  EXPECT_NEAR(lufs, -14.0, 0.1) << levelled.err;
  // True peak must stay at or below -0.7 dBTP while the loudness is held at -14 LUFS.
  EXPECT_LE(peak, -0.7) << levelled.err;

  const Outcome normalized =
      run({DEMO.string(), "-o", p("norm.wav"), "--normalize", "-1", "--format", "s24"});
  ASSERT_EQ(normalized.status, 0) << normalized.err;
  EXPECT_EQ(tool_output("soxi -b '" + p("norm.wav") + "'"), "24");
  const double top = std::strtod(tool_output("sox '" + p("norm.wav") +
                                             "' -n stat 2>&1 | grep 'Maximum amplitude' | "
                                             "sed 's/.*: *//'")
                                     .c_str(),
                                 nullptr);
  // The minimum amplitude is negative, so negating it lets fmax pick the larger magnitude of the
  // two sample extremes.
  const double bottom = std::strtod(tool_output("sox '" + p("norm.wav") +
                                                "' -n stat 2>&1 | grep 'Minimum amplitude' | "
                                                "sed 's/.*: *//'")
                                        .c_str(),
                                    nullptr);
  // The peak is converted to dBFS: a peak of 0.891 gives 20 * log10(0.891), about -1.0, which is
  // the requested normalisation level.
  EXPECT_NEAR(20.0 * std::log10(std::fmax(top, -bottom)), -1.0, 0.001);
}

}  // namespace
}  // namespace fretverra
