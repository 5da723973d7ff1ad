// An application in Silent mode (or hosted) whose clock, engine builds, MIDI ports, OSC service,
// desktop and file dialog the test holds: for the per-frame update, the actions and dialogs.
#pragma once

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/core/app.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "base/text.h"
#include "engine/stream/layers/layer_mix.h"
#include "testing/fake_engine.h"
#include "testing/smf_builder.h"

namespace fretverra::live::testing {

using verra::testing::PATIENCE;
using verra::testing::wait_until;

// A running OSC service that only tells its port.
struct FakeOsc final : OscService {
  explicit FakeOsc(std::uint16_t p) : port_(p) {}
  std::uint16_t port() const override { return port_; }
  std::uint16_t port_;
};

// Records copied texts and shown paths. While `refusal` holds text, copy and show_in_folder fail
// with it, but `open` always succeeds.
struct FakeDesktop final : desktop::Desktop {
  std::optional<std::string> refusal;
  std::vector<std::string> copied;
  verra::Status copy(const std::string& text) override {
    if (refusal) return verra::err(*refusal);
    copied.push_back(text);
    return {};
  }
  verra::Status open(const std::string&) override { return {}; }
  verra::Status show_in_folder(const std::string& path) override {
    if (refusal) return verra::err(*refusal);
    shown.push_back(path);
    return {};
  }
  std::vector<std::string> shown;
};

// Drops every message and reports success.
struct OutLog final : midiout::Port {
  bool send_raw(std::span<const std::uint8_t>) override { return true; }
};

// SetUp only points HOME at the temporary folder and fills `args_`. Tests change `args_` or the
// fields and then call `start()`, since `platform()` reads them when the app starts.
class Frame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", t_.path().c_str(), 1);
    args_.settings = t_ / "cfg/settings.json";
    args_.home = t_ / "data";
    args_.osc_in = 0;
    args_.silent = true;
  }
  // Builds are released before the app goes, so a build waiting in the hold loop can return. HOME
  // is restored only if it was set.
  void TearDown() override {
    hold_builds->store(false);
    app_.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }

  Platform platform() {
    Platform p;
    p.clock = [this] { return now_; };
    p.cpu_seconds = [] { return 1.0; };
    // Copies of the shared pointers let `build_engine` reach the flag and the counter wherever it
    // runs.
    auto hold = hold_builds;
    auto started = builds_started;
    p.build_engine = [hold, started](const EngineSpec&, const fretverra_core::params::Params&,
                                     double) -> BuildResult {
      started->fetch_add(1);
      while (hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return std::unique_ptr<fretverra_core::stream::Engine>(
          std::make_unique<verra::testing::FakeEngine>());
    };
    // Each edit lands in the test's mixer; the place it installed is noted.
    p.send_layers = [this](player::LayersEdit e) {
      std::array<const void*, 5> before{};
      for (std::size_t i = 0; i < 5; ++i) before[i] = mix_.layer(i);
      e(mix_);
      for (std::size_t i = 0; i < 5; ++i) {
        if (mix_.layer(i) != before[i] && mix_.layer(i)) landed_.push_back(i);
      }
    };
    p.midi_in_ports = [this] { return inputs_; };
    p.midi_in_open = live::testing::midi_in_opener(inputs_);
    p.midi_out_ports = [this] { return outputs_; };
    p.midi_out_open = [](std::string_view wanted)
        -> verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>> {
      return std::make_pair(std::unique_ptr<midiout::Port>(std::make_unique<OutLog>()),
                            std::string(wanted));
    };
    // Counts every try, and while `osc_refusal_` holds text it fails with it.
    p.osc_listen = [this](player::Player&, std::uint16_t port,
                          std::string_view) -> verra::Result<std::unique_ptr<OscService>> {
      ++osc_tries_;
      if (osc_refusal_) return verra::err(*osc_refusal_);
      return std::unique_ptr<OscService>(std::make_unique<FakeOsc>(port));
    };
    p.desktop = desktop_;
    // Each browse replaces the promise; the test answers the dialog through `browse_answer_`.
    p.browse_midi = [this](const std::optional<std::string>& folder,
                           const std::optional<std::filesystem::path>&) {
      ++browsed_;
      browse_folder_ = folder;
      browse_answer_.emplace();
      return browse_answer_->get_future();
    };
    return p;
  }

  // Throws rather than asserting, because it returns a reference.
  App& start() {
    app_ = started_app(args_, platform());
    if (!app_) throw std::runtime_error("the application did not start");
    settle();
    return *app_;
  }

  // Runs frames until no build is pending.
  void settle() {
    EXPECT_TRUE(wait_until(
        [&] {
          app_->tick();
          return app_->sound.builds.empty();
        },
        PATIENCE, std::chrono::milliseconds(1)))
        << "a build never landed";
    // One more frame after the last build lands.
    app_->tick();
  }

  // A MIDI file of one note, `seconds` long.
  std::filesystem::path song(const std::string& name, std::uint32_t seconds = 2) {
    verra::testing::TrackBuilder track;
    track.note_on(0, 0, 60, 100).note_off(960 * seconds, 0, 60).end();
    verra::testing::SmfBuilder f(0, 1, 480);
    f.track(track);
    auto path = t_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
    return path;
  }

  TempFolder t_;
  LiveArgs args_;
  Instant now_ = Instant() + std::chrono::hours(1);
  std::shared_ptr<std::atomic<bool>> hold_builds = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> builds_started = std::make_shared<std::atomic<int>>(0);
  fretverra_core::stream::layers::LayerMix mix_{48000.0};
  std::vector<std::size_t> landed_;
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
  std::optional<std::string> osc_refusal_;
  int osc_tries_ = 0;
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  int browsed_ = 0;
  std::optional<std::string> browse_folder_;
  std::optional<std::promise<std::optional<std::filesystem::path>>> browse_answer_;
  std::unique_ptr<App> app_;
  std::optional<std::string> old_home_;
};

}  // namespace fretverra::live::testing
