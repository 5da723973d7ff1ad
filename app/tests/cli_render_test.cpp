// lowverra-cli render from its words: the statuses and messages a user sees, and the demo song
// rendered with the default sound and read back by the audio tools.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/tests/audio_test_files.h"
#include "app/tests/cli_run.h"

namespace fretverra {
namespace {

using audio_tests::have_tool;
using audio_tests::tool_output;
using clitest::Outcome;
namespace fs = std::filesystem;

// Three parent_path calls climb from this file's folder app/tests to the tree's top, where the
// demo folder is.
const fs::path DEMO =
    fs::path(__FILE__).parent_path().parent_path().parent_path() / "demo" / "demo-bassline.mid";

class CliRender : public audio_tests::ScratchFolder {
 protected:
  // Every run here gets "render" put in front of its words.
  Outcome run(std::vector<std::string> words) {
    words.insert(words.begin(), "render");
    return clitest::run(std::move(words));
  }
  std::string p(const char* name) const { return (dir / name).string(); }
};

TEST_F(CliRender, BadInputAndOutputsGetTheirStatus) {
  // The two inputs are the only files; the check at the end expects exactly these two, so no case
  // may leave an output.
  ASSERT_FALSE(verra::write_file_atomic(dir / "empty.mid", ""));
  ASSERT_FALSE(verra::write_file_atomic(dir / "bad.kvevents", "0.5 /kv/note_on 60\nnonsense\n"));
  const struct {
    std::vector<std::string> words;
    int status;
    std::string err;
  } cases[] = {
      {{DEMO.string(), "-o", p("out.wav"), "--rate", "22050"}, 1,
       "error: unsupported sample rate 22050 (use 44100, 48000 or 96000)\n"},
      {{p("missing.mid"), "-o", p("out.wav")}, 1,
       "error: cannot read " + p("missing.mid") + ": No such file or directory\n"},
      {{p("empty.mid"), "-o", p("out.wav")}, 1, "error: invalid MIDI file: "},
      {{p("bad.kvevents"), "-o", p("out.wav")}, 1,
       "error: " + p("bad.kvevents") + ": line 2: not SECONDS ADDRESS ARG ...: nonsense\n"},
      {{p("empty.mid"), "-o", p("empty.mid")}, 2,
       "error: cannot write " + p("empty.mid") + ": it is the input file\n"},
      {{DEMO.string(), "-o", p("out.wav"), "--report", p("out.wav")}, 2,
       "error: cannot write " + p("out.wav") + ": " + p("out.wav") +
           " is written by this render too\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.words);
    EXPECT_EQ(o.status, c.status) << c.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.substr(0, c.err.size()), c.err);
  }
  EXPECT_EQ(entries(), 2u);  // nothing written
}

TEST_F(CliRender, DemoToFlacWithTheDefaultSound) {
  const Outcome o = run({DEMO.string(), "-o", p("demo.flac"), "--report", p("demo.json")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_TRUE(fs::exists(dir / "demo.json"));
  // The report is checked before the skip, so the render itself is tested even without the audio
  // tools.
  if (!have_tool("flac") || !have_tool("soxi")) GTEST_SKIP() << "flac or soxi is not installed";
  // With -t -s flac prints nothing when the file decodes and its checksum matches.
  EXPECT_EQ(tool_output("flac -t -s '" + p("demo.flac") + "'"), "");
  EXPECT_EQ(tool_output("soxi -r '" + p("demo.flac") + "'"), "48000");
  EXPECT_EQ(tool_output("soxi -c '" + p("demo.flac") + "'"), "2");
  EXPECT_EQ(tool_output("soxi -b '" + p("demo.flac") + "'"), "24");
}

}  // namespace
}  // namespace fretverra
