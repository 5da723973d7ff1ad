// lowverra-cli render with the sound switched to the piano's strings: the demo song becomes a
// FLAC file the audio tools accept, and it is not silent.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/cli/tests/cli_run.h"
#include "testing/audio_test_files.h"

namespace fretverra {
namespace {

using audio_tests::have_tool;
using audio_tests::tool_output;
namespace fs = std::filesystem;

const fs::path DEMO = fs::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid";

class CliPianoRender : public audio_tests::ScratchFolder {};

TEST_F(CliPianoRender, DemoOnThePianoStringsAtDraft) {
  const std::string out = (dir / "piano.flac").string();
  const clitest::Outcome o = clitest::run(
      {"render", DEMO.string(), "--set", "engine=1", "--quality", "draft", "-o", out});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  ASSERT_TRUE(fs::exists(out));
  if (!have_tool("flac") || !have_tool("sox")) GTEST_SKIP() << "flac or sox is not installed";
  EXPECT_EQ(tool_output("flac -t -s '" + out + "'"), "");
  const double top = std::strtod(
      tool_output("sox '" + out + "' -n stat 2>&1 | grep 'Maximum amplitude' | sed 's/.*: *//'")
          .c_str(),
      nullptr);
  EXPECT_GT(top, 0.01);
}

}  // namespace
}  // namespace fretverra
