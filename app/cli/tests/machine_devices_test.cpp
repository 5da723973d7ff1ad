// The tool on this machine's devices: the sound server's null sink, the OSC socket and JACK
// MIDI ports, as scripts/test_services.sh provides them during the test run.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli/live_devices.h"
#include "app/cli/run_cli.h"
#include "app/cli/tests/cli_run.h"
#include "testing/env_var.h"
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
  const auto r = run_live({"play", demo.string(), "--duration", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("; output Null Output at 48000 Hz;"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("done: 2.0s played"), std::string::npos) << r.err;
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
