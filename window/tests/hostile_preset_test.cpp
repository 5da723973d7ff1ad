// The real window program asked by a composer over real UDP for presets that are no presets: a
// 63 MB file, JSON that is no preset object and a missing file get the same answer, soon enough
// for the asker to be answered at all, and the window goes on to quit normally.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/osc/codec.h"
#include "window/tests/real_program.h"
#include "testing/no_preset_files.h"
#include "testing/udp.h"

namespace fs = std::filesystem;

namespace {

using fretverra::osc::Arg;
using namespace fretverra::window::testing;

// The first answer about `asked`: the request sent again every second until one comes or a
// generous deadline passes.
std::optional<fretverra::osc::Message> answer_to(verra::testing::Udp& peer, std::uint16_t port,
                                                 const std::string& asked) {
  const std::vector<Arg> args{Arg::Str(asked)};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    peer.send_to(port, fretverra::osc::encode("/kv/preset", args));
    const auto bytes = peer.receive(1000);
    if (bytes.empty()) continue;
    std::vector<fretverra::osc::Message> got;
    fretverra::osc::element(bytes, std::nullopt, got);
    if (got.size() == 1 && !got[0].args.empty() && got[0].args[0] == args[0]) return got[0];
  }
  return std::nullopt;
}

TEST(HostilePreset, LargeAndNonPresetFilesAreAnsweredAsMissingOnes) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  if (auto missing = missing_tool({"xdotool"})) GTEST_SKIP() << *missing << " is not installed";
  const fs::path files = temp_folder("hostile-presets");
  const std::vector<fs::path> asked = verra::testing::no_preset_files(files);

  std::uint16_t port = 0;
  {
    verra::testing::Udp probe;  // a free port for the program's service
    port = probe.port;
  }
  ASSERT_NE(port, 0);
  Program program("3", {"--osc-in", std::to_string(port)});
  ASSERT_TRUE(program.shown()) << "the window did not show";
  verra::testing::Udp peer;
  for (const fs::path& path : asked) {
    const auto answer = answer_to(peer, port, path.string());
    ASSERT_TRUE(answer) << "no answer for " << path;
    EXPECT_EQ(answer->address, "/kv/preset_error") << path;
    EXPECT_EQ(answer->args, (std::vector<Arg>{Arg::Str(path.string()),
                                              Arg::Str("LowVerra has no preset notes.")}))
        << path;
  }
  EXPECT_EQ(program.quit(), 0);
  fs::remove_all(files);
}

}  // namespace
