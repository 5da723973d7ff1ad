// The MIDI out of compare on a JACK MIDI port (scripts/test_services.sh starts the server),
// read back by a JACK client of the test's own.
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/cli/compare_app.h"
#include "app/cli/tests/compare_song.h"
#include "testing/audio_test_files.h"

namespace fretverra::compare {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Messages received by the RtMidi input, each with seconds since zero; the mutex is needed because
// RtMidi runs the callback on its own thread while the test reads the list.
struct Heard {
  std::mutex lock;
  std::vector<std::pair<double, std::vector<unsigned char>>> messages;
  Clock::time_point zero = Clock::now();
};

// Stamps each message with the steady clock relative to Heard::zero and ignores RtMidi's own
// delta, so times compare with the moment the test resets zero.
void on_message(double, std::vector<unsigned char>* m, void* user) {
  auto* h = static_cast<Heard*>(user);
  std::lock_guard<std::mutex> l(h->lock);
  h->messages.push_back({std::chrono::duration<double>(Clock::now() - h->zero).count(), *m});
}

class CompareJack : public audio_tests::ScratchFolder {};

TEST_F(CompareJack, FollowsOnAJackPort) {
  // With an ALSA sequencer device present, the MIDI ports are ALSA's and a JACK client would not
  // be reached.
  if (fs::exists("/dev/snd/seq")) GTEST_SKIP() << "this machine's MIDI ports are ALSA's";
  // JACK_NO_START_SERVER=1 keeps jack_lsp from starting a server, so a non-zero exit means none is
  // running.
  if (std::system("JACK_NO_START_SERVER=1 jack_lsp >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no JACK server runs (scripts/test_services.sh starts one)";
  write_pedal_song(dir / "song.mid");

  // The process id keeps the client name unique when several test runs share one JACK server.
  const std::string client = "verra-compare-" + std::to_string(::getpid());
  Heard heard;
  RtMidiIn in(RtMidi::UNIX_JACK, client);
  in.setCallback(on_message, &heard);
  // The app is given this client name as its port, and the check below expects the port it opened
  // to contain the name.
  in.openVirtualPort("in");

  App app;
  app.sets = {Set{"song", {{"1 a", dir / "song_1_a.wav"}, {"2 MIDI out", dir / "song.mid"}}, dir / "song.mid"}};
  app.control.length = 480000;
  app.control.gap = 24000;
  app.midi_port = client;
  app.connect_out = cli::machine_devices().connect_out;
  app.start_midi();
  ASSERT_TRUE(app.midi_out) << app.status;
  EXPECT_NE(app.midi_out->port.find(client), std::string::npos) << app.midi_out->port;

  const auto began = Clock::now();
  auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - began).count(); };
  // The clip runs from `offset` until what the port heard satisfies `done`, or a generous
  // deadline (the server and its clients are slow on a busy machine).
  using Messages = std::vector<std::pair<double, std::vector<unsigned char>>>;
  auto run_until = [&](double offset, const std::function<bool(const Messages&)>& done) {
    const double until = seconds() + 30.0;
    while (seconds() < until) {
      {
        std::lock_guard<std::mutex> l(heard.lock);
        if (done(heard.messages)) return;
      }
      // Stands in for a player: position advances at 48000 frames a second from offset, and the
      // app sends MIDI by following that cell.
      app.control.position->store(static_cast<uint64_t>((offset + seconds()) * 48000));
      std::this_thread::sleep_for(500us);
    }
  };
  const std::vector<unsigned char> lift{0xB0, 64, 0};
  auto lifted = [&](const Messages& m) {
    return std::any_of(m.begin(), m.end(), [&](const auto& e) { return e.second == lift; });
  };
  // zero is reset just before the version key, so the first message's time measures the delay from
  // choosing the MIDI version.
  heard.zero = Clock::now();
  // '0' chooses the MIDI version, here the second version.
  app.key(term::Key{term::Code::Char, U'0'});
  run_until(1.0, [](const Messages& m) { return m.size() >= 2; });
  {
    std::lock_guard<std::mutex> l(heard.lock);
    ASSERT_GE(heard.messages.size(), 2u);
    // At least 55 ms pass before the first message, which must be the sustain pedal going down.
    EXPECT_GE(heard.messages[0].first, 0.055);
    EXPECT_EQ(heard.messages[0].second, (std::vector<unsigned char>{0xB0, 64, 127}));
    // Cleared so the pause check looks only at what is sent after the pause.
    heard.messages.clear();
  }
  app.key(term::Key{term::Code::Char, U' '});  // pause: the pedal is lifted
  run_until(1.0, lifted);
  {
    std::lock_guard<std::mutex> l(heard.lock);
    EXPECT_TRUE(lifted(heard.messages));
  }
  app.midi_out.reset();
}

}  // namespace
}  // namespace fretverra::compare
