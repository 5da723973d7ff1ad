// The output mode and the delay: the player is replaced, the asked values are brought to their
// steps and floors, a refused exclusive output keeps Shared with its note, and a take that is
// recording when the player goes is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/core/tests/fake_device.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"

namespace fretverra::live {
namespace {

using player::OutputMode;
using testing::FakeDevice;
using testing::TempFolder;
using verra::testing::wait_until;

class Restart : public ::testing::Test {
 protected:
  std::unique_ptr<App> start() {
    args_.settings = t_ / "cfg/settings.json";
    args_.home = t_ / "data";
    args_.osc_in = 0;
    Platform p;
    p.outputs = outputs_;
    return testing::started_app(args_, std::move(p));
  }
  TempFolder t_;
  LiveArgs args_;
  player::Outputs outputs_;
};

TEST_F(Restart, SetDelaySteps) {
  args_.silent = true;
  auto app = start();
  ASSERT_TRUE(app);
  struct Case {
    double asked, want;
  } cases[] = {{0.0361, 0.035}, {5.0, 2.0}, {0.0123, 0.020}, {0.0475, 0.050}};
  for (const Case& c : cases) {
    app->set_delay(c.asked);
    EXPECT_NEAR(app->delay, c.want, 1e-9) << c.asked;
    EXPECT_EQ(app->status.rfind("Delay " + std::to_string(int(std::lround(c.want * 1000))) + " ms.", 0),
              0u)
        << app->status;
    EXPECT_EQ(setting(*args_.settings, "delay"),
              std::optional<std::string>(c.want == 2.0 ? "2.000" : c.want == 0.035 ? "0.035"
                                                                   : c.want == 0.05 ? "0.050"
                                                                                    : "0.020"));
  }
  // The delay in force already: nothing happens, not even a message.
  app->status.clear();
  const player::Player* before = app->player.get();
  app->set_delay(0.0501);
  EXPECT_EQ(app->player.get(), before);
  EXPECT_EQ(app->status, "");
}

// The new player starts with an empty mixer and every slot in use is built again for it on
// the slots' build threads; the delay's message stays while they land.
TEST_F(Restart, SlotsAreBuiltAgainForTheNewPlayer) {
  args_.silent = true;
  auto app = start();
  ASSERT_TRUE(app);
  app->sound.slots[2].in_use = true;
  app->set_delay(0.1);
  const std::string said = app->status;
  ASSERT_EQ(said.rfind("Delay 100 ms.", 0), 0u) << said;
  std::vector<std::size_t> building;
  for (const PendingBuild& b : app->sound.builds) building.push_back(b.slot);
  std::sort(building.begin(), building.end());
  std::vector<std::size_t> in_use;
  for (std::size_t s = 0; s < 4; ++s) {
    if (app->sound.slots[s].in_use) in_use.push_back(s);
  }
  EXPECT_EQ(building, in_use);
  EXPECT_TRUE(wait_until([&] {
    app->collect_builds();
    return app->sound.builds.empty();
  }));
  EXPECT_EQ(app->status, said);
  EXPECT_FALSE(app->sound.keep_status);
}

TEST_F(Restart, ARefusedExclusiveOutputKeepsSharedWithItsNote) {
  FakeDevice shared;
  FakeDevice exclusive;
  exclusive.refusal = "hw:0: the device is busy";
  outputs_ = {shared.device(), exclusive.device()};
  auto app = start();
  ASSERT_TRUE(app);
  ASSERT_EQ(app->mode, OutputMode::Shared);
  app->set_output(OutputMode::Exclusive);
  EXPECT_EQ(app->status, "The output is still shared: hw:0: the device is busy.");
  EXPECT_EQ(app->mode, OutputMode::Shared);
  EXPECT_EQ(app->player->output_name, "fake device");
  // Shared while Shared plays does nothing.
  app->status.clear();
  app->set_output(OutputMode::Shared);
  EXPECT_EQ(app->status, "");
}

TEST_F(Restart, ExclusiveAndBackAreKept) {
  FakeDevice both;
  outputs_ = {both.device(), both.device()};
  auto app = start();
  ASSERT_TRUE(app);
  app->set_output(OutputMode::Exclusive);
  EXPECT_EQ(app->mode, OutputMode::Exclusive);
  EXPECT_EQ(app->status,
            "Output: fake device, for LowVerra alone. No other program sounds on it meanwhile.");
  EXPECT_EQ(setting(*args_.settings, "output"), std::optional<std::string>("exclusive"));
  app->set_output(OutputMode::Shared);
  EXPECT_EQ(app->status, "Output: fake device, shared with other programs.");
  EXPECT_EQ(setting(*args_.settings, "output"), std::optional<std::string>("shared"));
}

TEST_F(Restart, ATakeRecordingAcrossADelayChangeIsWritten) {
  args_.silent = true;
  auto app = start();
  ASSERT_TRUE(app);
  app->record();
  player::Player& p = *app->player;
  const std::uint64_t at = p.clock->heard() + p.delay_frames;
  p.events.send({at, 0, fretverra_core::midi::EventKind::NoteOn(57, 100)});
  const auto ticks_until = [&](auto done) {
    return wait_until([&] {
      app->tick();
      return done();
    });
  };
  ASSERT_TRUE(ticks_until([&] { return app->status.rfind("Recording.", 0) == 0; })) << app->status;
  // The delay changes once the take holds the note and sound after it.
  ASSERT_TRUE(ticks_until([&] {
    return app->rec.take && !app->rec.take->events.empty() && app->rec.take->sound.size() > 1;
  }));
  app->set_delay(0.1);
  EXPECT_EQ(app->status, "Delay 100 ms.");
  ticks_until([&] { return app->rec.take_writers.empty(); });
  ASSERT_EQ(app->status.rfind("Recorded ", 0), 0u) << app->status;
  std::size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(app->recordings)) {
    ++files;
    EXPECT_TRUE(e.path().filename().string().find("_1_notes.") != std::string::npos) << e.path();
  }
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace fretverra::live
