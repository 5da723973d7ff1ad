#include "app/cli/send.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/cli/tests/cli_run.h"
#include "testing/smf_builder.h"
#include "testing/stall_watch.h"
#include "testing/wait.h"

namespace fretverra::midiout {
namespace {

using namespace std::chrono_literals;
using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

TEST(ParseTime, Texts) {
  const double none = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::pair<std::string, double>> cases{
      {"1:04.2", 64.2},   {" 35.8 ", 35.8},    {"-3", -3.0},    {"0", 0.0},
      {"2:", none},       {"1:2:3", none},     {"abc", none},   {"nan", none},
      {"inf", none},      {"-infinity", none}, {"1:nan", none}, {"", none},
      {" 1 : 30 ", 90.0}, {"1e308:0", none},
  };
  for (const auto& [text, want] : cases) {
    const auto got = parse_time(text);
    if (std::isnan(want)) {
      EXPECT_FALSE(got.has_value()) << text;
    } else {
      ASSERT_TRUE(got.has_value()) << text;
      EXPECT_DOUBLE_EQ(*got, want) << text;
    }
  }
}

// A port that keeps what it was sent and says when it was released.
struct Wire {
  std::mutex lock;
  std::vector<Message> sent;
  bool released = false;
  std::vector<Message> copy() {
    std::lock_guard<std::mutex> l(lock);
    return sent;
  }
};
class FakePort final : public Port {
 public:
  explicit FakePort(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~FakePort() override {
    std::lock_guard<std::mutex> l(wire_->lock);
    wire_->released = true;
  }
  bool send_raw(std::span<const uint8_t> bytes) override {
    std::lock_guard<std::mutex> l(wire_->lock);
    if (bytes.size() == 3) wire_->sent.push_back({bytes[0], bytes[1], bytes[2]});
    return true;
  }

 private:
  std::shared_ptr<Wire> wire_;
};

cli::Devices fake_devices(const std::shared_ptr<Wire>& wire) {
  cli::Devices d;
  d.midi_outputs = [] { return std::vector<std::string>{"Midi Through Port-0", "Synth In"}; };
  d.connect_out = [wire](const std::string& wanted) -> verra::Result<cli::OpenedPort> {
    if (wanted != "synth") return verra::err("no MIDI output port matching '" + wanted + "'");
    return cli::OpenedPort{std::make_unique<FakePort>(wire), "Synth In"};
  };
  return d;
}

// Sustain down at 0.5 s, three notes from 0.9 s, their ends at 30 s.
std::filesystem::path song_file() {
  TrackBuilder t;
  t.controller(480, 0, 64, 127)  // 960 ticks a second
      .note_on(384, 0, 40, 90)   // 0.9 s
      .note_on(96, 1, 41, 90)    // 1.0 s
      .note_on(24, 1, 42, 0)     // 1.025 s, velocity 0: a note-off
      .note_on(0, 1, 43, 80)
      .note_off(27816, 0, 40)  // 30 s
      .end();
  auto path =
      std::filesystem::temp_directory_path() / ("send_song_" + std::to_string(::getpid()) + ".mid");
  const auto bytes = SmfBuilder(0, 1, 480).track(t).bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

struct Sent {
  Outcome outcome;
  std::string out, err;
};
Sent send(const SendArgs& args, const cli::Devices& d, int fd) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o = run(args, d, out, err, fd);
  return {o, clitest::drain(out), clitest::drain(err)};
}

// After a stop nothing sounds and every controller is back at 0.
void expect_silenced(const std::vector<Message>& sent) {
  std::map<std::pair<int, int>, int> notes, controllers;
  for (const Message& m : sent) {
    const int kind = m[0] & 0xF0;
    if (kind == 0x90) notes[{m[0] & 15, m[1]}] = m[2];
    if (kind == 0x80) notes[{m[0] & 15, m[1]}] = 0;
    if (kind == 0xB0) controllers[{m[0], m[1]}] = m[2];
  }
  for (const auto& [k, v] : notes) EXPECT_EQ(v, 0) << "key " << k.second;
  for (const auto& [k, v] : controllers) EXPECT_EQ(v, 0) << "controller " << k.second;
}

TEST(Send, Refusals) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const std::vector<Case> cases{
      {{"send", "x.mid", "--from", "abc"}, "error: --from: cannot read 'abc' as a time\n"},
      {{"send", "x.mid", "--from", "nan"}, "error: --from: cannot read 'nan' as a time\n"},
      {{"send", "no/such.mid"}, "error: no/such.mid: No such file or directory\n"},
      {{"send", "x.mid", "--list"}, "error: MIDI output ports are not available in this build\n"},
  };
  for (const Case& c : cases) {
    auto r = clitest::run(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
  }
  const auto path = song_file();
  auto unwired = clitest::run({"send", path.string()});
  EXPECT_EQ(unwired.err, "error: MIDI output ports are not available in this build\n");

  auto wire = std::make_shared<Wire>();
  const cli::Devices d = fake_devices(wire);
  auto list = send(SendArgs{"unread.mid", "", "0", true}, d, -1);
  EXPECT_FALSE(list.outcome);
  EXPECT_EQ(list.out, "Midi Through Port-0\nSynth In\n");
  auto unmatched = send(SendArgs{path, "drums", "0", false}, d, -1);
  ASSERT_TRUE(unmatched.outcome);
  EXPECT_EQ(unmatched.outcome->message, "no MIDI output port matching 'drums'");

  // No terminal: the system's text, after the sender has stopped and silenced the port.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto no_tty = send(SendArgs{path, "synth", "1", false}, d, fds[0]);
  close(fds[0]);
  close(fds[1]);
  std::filesystem::remove(path);
  ASSERT_TRUE(no_tty.outcome);
  EXPECT_EQ(no_tty.outcome->status, 2);
  EXPECT_EQ(no_tty.outcome->message, "Inappropriate ioctl for device");
  // The length is the last message's time as the reader sums it, in its shortest form.
  EXPECT_EQ(no_tty.err.rfind("sending " + path.string() + " to Synth In from 1.0 s (29.99", 0), 0u)
      << no_tty.err;
  EXPECT_NE(no_tty.err.find(" s long); any key stops\n"), std::string::npos);
  EXPECT_TRUE(wire->released);
  expect_silenced(wire->copy());
}

struct Pty {
  int master = -1, slave = -1;
  termios before{};
  Pty() {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) tcgetattr(slave, &before);
  }
  ~Pty() {
    close(master);
    close(slave);
  }
  bool unchanged() const {
    termios now{};
    tcgetattr(slave, &now);
    return now.c_lflag == before.c_lflag && now.c_iflag == before.c_iflag &&
           now.c_oflag == before.c_oflag;
  }
};

// Sending from 1 s: the sustain pedal is re-sent, then the notes from there on; a key stops it
// with note-offs and the pedal at 0, and the terminal is as it was.
TEST(Send, AKeyStopsAndSilences) {
  const auto path = song_file();
  auto wire = std::make_shared<Wire>();
  Pty pty;
  ASSERT_GE(pty.master, 0);
  // The key once the five messages from 1 s are out and the terminal is in raw mode, where
  // send reads keys: the song's next message is 29 s away.
  std::thread typist([&] {
    auto raw = [&] {
      termios now{};
      return tcgetattr(pty.slave, &now) == 0 && (now.c_lflag & ICANON) == 0;
    };
    verra::testing::wait_until([&] { return wire->copy().size() >= 5 && raw(); });
    (void)!write(pty.master, "x", 1);
  });
  auto r = send(SendArgs{path, "synth", "1", false}, fake_devices(wire), pty.slave);
  typist.join();
  std::filesystem::remove(path);
  EXPECT_FALSE(r.outcome) << r.outcome->message;
  EXPECT_TRUE(pty.unchanged());
  const std::vector<Message> want{
      {0xB0, 64, 127},
      {0x90, 40, 90},
      {0x91, 41, 90},
      {0x81, 42, 0},
      {0x91, 43, 80},
      // the stop
      {0x80, 40, 0},
      {0x81, 41, 0},
      {0x81, 43, 0},
      {0xB0, 64, 0},
  };
  EXPECT_EQ(wire->copy(), want);
  EXPECT_TRUE(wire->released);
}

// From 0.7 s past the last message the song has already played out: send ends at once and no
// note goes out.
TEST(Send, FromPastTheEndEndsAtOnce) {
  const auto path = song_file();
  auto wire = std::make_shared<Wire>();
  Pty pty;
  verra::testing::StallWatch watch;
  const auto began = std::chrono::steady_clock::now();
  auto r = send(SendArgs{path, "synth", "30.7", false}, fake_devices(wire), pty.slave);
  const auto took = std::chrono::steady_clock::now() - began;
  std::filesystem::remove(path);
  EXPECT_FALSE(r.outcome);
  if (watch.calm(500ms, "the end at once")) {
    EXPECT_LT(took, 2s);
  }
  for (const Message& m : wire->copy()) EXPECT_NE(m[0] & 0xF0, 0x90);
  expect_silenced(wire->copy());
  EXPECT_TRUE(pty.unchanged());
}

}  // namespace
}  // namespace fretverra::midiout
