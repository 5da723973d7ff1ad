// The tool on this machine's devices: the sound server's null sink, the OSC socket and JACK
// MIDI ports, as scripts/test_services.sh provides them during the test run.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/live_devices.h"
#include "app/cli/run_cli.h"
#include "app/cli/tests/cli_run.h"
#include "app/osc/codec.h"
#include "app/product.h"
#include "testing/env_var.h"
#include "testing/stall_watch.h"
#include "testing/udp.h"

namespace fretverra::cli {
namespace {

namespace fs = std::filesystem;

// The tool's run with the machine's devices.
clitest::Outcome run_live(std::vector<std::string> words) {
  words.insert(words.begin(), "lowverra-cli");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = entry(words, out, err, machine_devices());
  return {status, clitest::drain(out), clitest::drain(err)};
}

// The sound server's socket, without asking a client library (which could start a server).
bool pulse_runs() {
  const char* folder = std::getenv("PULSE_RUNTIME_PATH");
  std::error_code ec;
  return folder != nullptr && fs::exists(fs::path(folder) / "native", ec);
}

bool jack_runs() { return std::system("JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1") == 0; }

TEST(MachineDevices, PlaysTheDemoOnTheNullSink) {
  if (!pulse_runs())
    GTEST_SKIP() << "no PulseAudio server runs (scripts/test_services.sh starts one)";
  // The shared output prefers a running JACK server: this one names a server that is not there.
  const verra::testing::EnvVar no_start("JACK_NO_START_SERVER", "1");
  const verra::testing::EnvVar no_jack("JACK_DEFAULT_SERVER",
                                       "verra-none-" + std::to_string(::getpid()));
  const fs::path demo = fs::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid";
  // The end is read 5 ms after the two seconds, from a sound server that takes 10 ms at a time:
  // within the second's tenth where neither this program nor the server was held up.
  std::vector<pid_t> watched = verra::testing::pids_named("pulseaudio");
  watched.push_back(0);
  verra::testing::StallWatch watch(watched);
  const auto r = run_live({"play", demo.string(), "--duration", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("; output Null Output at 48000 Hz;"), std::string::npos) << r.err;
  if (watch.calm(std::chrono::milliseconds(20), "the end at 2.0 s")) {
    EXPECT_NE(r.err.find("done: 2.0s played"), std::string::npos) << r.err;
  }
}

TEST(MachineDevices, OscPortInUse) {
  const verra::testing::Udp taken;  // another program's socket on the port
  ASSERT_NE(taken.port, 0);
  const std::string port = std::to_string(taken.port);
  const auto r = run_live({"play", "--silent", "--osc-in", port, "--duration", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("error: OSC: port " + port + " is in use by another program\n"),
            std::string::npos)
      << r.err;
}

// play renders no parts: a render request it could take is answered, refused with a sentence
// naming the program that renders, and nothing is written.
TEST(MachineDevices, PlayAnswersARenderRequest) {
  product::CURRENT.set(product::BASS);  // as the tool's entry sets it
  std::uint16_t port = 0;
  {
    const verra::testing::Udp probe;  // a free port, given back for play to take
    port = probe.port;
  }
  ASSERT_NE(port, 0);
  const fs::path part = fs::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid";
  const fs::path output = fs::temp_directory_path() / ("verra-play-part-" + std::to_string(::getpid()) + ".wav");
  clitest::Outcome played;
  std::atomic<bool> ended{false};
  std::thread play([&] {
    played = run_live({"play", "--silent", "--osc-in", std::to_string(port), "--duration", "3"});
    ended = true;
  });
  verra::testing::Udp composer;
  const osc::Arg args[] = {osc::Arg::Str(part.string()), osc::Arg::Str(output.string()),
                           osc::Arg::Int(7)};
  const auto request = osc::encode("/kv/render", args);
  std::vector<osc::Message> answers;
  // Asked again until play listens (it builds its sound first), answers or has ended.
  while (answers.empty() && !ended) {
    composer.send_to(port, request);
    osc::element(composer.receive(100), std::nullopt, answers);
  }
  play.join();
  EXPECT_EQ(played.status, 0) << played.err;
  ASSERT_EQ(answers.size(), 1u) << "no answer; play said: " << played.err;
  EXPECT_EQ(answers[0].address, "/kv/rendered");
  EXPECT_EQ(answers[0].args,
            (std::vector<osc::Arg>{osc::Arg::Int(7), osc::Arg::Str("error"), osc::Arg::Str(""),
                                   osc::Arg::Str("lowverra-cli play renders no parts; the window "
                                                 "program " + std::string(product::current().name) +
                                                 " renders them")}));
  EXPECT_FALSE(fs::exists(output));
}

TEST(MachineDevices, ListsJackMidiPortsAsInputs) {
  if (fs::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine's MIDI ports are ALSA's";
  if (!jack_runs()) GTEST_SKIP() << "no JACK server runs (scripts/test_services.sh starts one)";
  const std::string client = "verra-keys-" + std::to_string(::getpid());
  RtMidiOut keys(RtMidi::UNIX_JACK, client);
  keys.openVirtualPort("keys");
  const auto r = run_live({"play", "--list"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("MIDI inputs:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("  " + client + ":keys\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace fretverra::cli
