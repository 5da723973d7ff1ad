/*
 * Tests how the compare command's set_up builds its App from a scratch folder holding two
 * one-second WAV versions of a song and a one-note MIDI file. The devices fake the audio output
 * and fix the list of MIDI output ports. Each test calls run_set_up, which also checks the single
 * loading line on stderr, then reads the App's versions, status, gains and play origin. Each App
 * is dropped before the next set_up, so only one App and its fake output thread exist at a time.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app/audio/audio_file.h"
#include "app/cli/compare.h"
#include "app/cli/tests/cli_run.h"
#include "testing/audio_test_files.h"
#include "testing/smf_builder.h"

namespace fretverra::compare {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A shared output that pulls a block every 5 ms until it is released.
player::Outputs fake_outputs() {
  player::Outputs o;
  o.shared.rate = [] { return verra::Result<double>(48000.0); };
  o.shared.open = [](player::OutputRequest request) -> std::unique_ptr<player::OutputHandle> {
    // The flag is shared by the feeding thread and the returned handle; the loop below runs until
    // it reads true.
    auto stop = std::make_shared<std::atomic<bool>>(false);
    std::thread t([stop, r = std::make_shared<player::OutputRequest>(std::move(request))] {
      // The answer names the output, which the test then expects as the App's output_name.
      r->answer.set_value(std::string("fake output"));
      // 2 × 256 = 512 samples are pulled from the feed every 5 ms.
      std::vector<float> buffer(2 * 256);
      while (!stop->load()) {
        r->feed->pull(buffer, 2);
        std::this_thread::sleep_for(5ms);
      }
    });
    return std::make_unique<player::ThreadedOutput>(stop, std::move(t));
  };
  return o;
}

class CompareSetUp : public audio_tests::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    for (const char* name : {"song_1_warm.wav", "song_2_bright.wav"}) {
      // 48000 samples at 48 kHz make each version one second long, which the Origin test's
      // clamping relies on.
      std::vector<float> s(48000, 0.25f);
      ASSERT_TRUE(write_wav(dir / name, s, s, 48000, Format::F32));
    }
    verra::testing::TrackBuilder t;
    // One note from tick 0 to tick 480, so the folder has song.mid beside the two versions.
    t.note_on(0, 0, 60, 90).note_off(480, 0, 60).end();
    const auto bytes = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
    std::ofstream(dir / "song.mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    devices.outputs = fake_outputs();
    // The second name is the one that --midi-out loopbe matches, though its case differs.
    devices.midi_outputs = [] { return std::vector<std::string>{"Midi Through Port-0", "LoopBe Internal"}; };
  }
  verra::Result<std::unique_ptr<App>> run_set_up(const CompareArgs& args) {
    std::FILE* err = std::tmpfile();
    auto app = set_up(args, devices, err);
    EXPECT_EQ(clitest::drain(err), "loading ...\n");
    return app;
  }
  cli::Devices devices;
};

TEST_F(CompareSetUp, MidiVersionNoticeAndNoMidi) {
  CompareArgs args;
  args.paths = {dir};
  args.midi_out = "loopbe";
  auto with_port = run_set_up(args);
  ASSERT_TRUE(with_port) << with_port.error();
  const App& a = **with_port;
  // Two audio versions plus a third for the MIDI file, because the wanted port name matched.
  ASSERT_EQ(a.sets[0].versions.size(), 3u);
  EXPECT_EQ(a.sets[0].versions[2].label, "3 MIDI out");
  EXPECT_EQ(a.sets[0].midi, dir / "song.mid");
  EXPECT_EQ(a.output_name, "fake output");
  EXPECT_EQ(a.gains_db.size(), 3u);
  // No port opener in these devices: the MIDI out says so.
  EXPECT_EQ(a.status, "no MIDI out: MIDI output ports are not available in this build");
  // Dropped before the next set_up so its fake output thread is not left running beside the next
  // one's.
  with_port->reset();

  args.midi_out = "synth";
  auto without = run_set_up(args);
  ASSERT_TRUE(without);
  EXPECT_EQ((*without)->sets[0].versions.size(), 2u);
  // Without a match the status lists every offered port name.
  EXPECT_EQ((*without)->status,
            "no MIDI out: there is no MIDI output port matching 'synth' (Midi Through Port-0, LoopBe Internal)");
  without->reset();

  args.no_midi = true;
  args.midi_out = "loopbe";
  auto none = run_set_up(args);
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)->sets[0].versions.size(), 2u);
  EXPECT_FALSE((*none)->midi_port);
  EXPECT_TRUE((*none)->status.empty());
}

TEST_F(CompareSetUp, Origin) {
  CompareArgs args;
  args.paths = {dir};
  args.no_midi = true;
  args.origin = "0:00.5";
  auto app = run_set_up(args);
  ASSERT_TRUE(app);
  // 0.5 s at 48000 Hz is frame 24000.
  EXPECT_EQ((*app)->control.origin->load(), 24000u);
  app->reset();
  args.origin = "1:04.2";  // past the loop: its last frame
  app = run_set_up(args);
  ASSERT_TRUE(app);
  // 64.2 s lies past the one-second versions, so the origin clamps to frame 48000 − 1.
  EXPECT_EQ((*app)->control.origin->load(), 47999u);
  app->reset();
  args.origin = "-3";
  app = run_set_up(args);
  ASSERT_TRUE(app);
  // A negative time clamps to the first frame.
  EXPECT_EQ((*app)->control.origin->load(), 0u);
  app->reset();
  args.origin = "soon";
  app = run_set_up(args);
  ASSERT_FALSE(app);
  // An unreadable time fails set_up instead of being clamped.
  EXPECT_EQ(app.error(), "--origin: cannot read 'soon' as a time");
}

}  // namespace
}  // namespace fretverra::compare
