// The real window program asked by another program for the files it names: through every OSC
// address that names a file, a file that is missing and one that is there but cannot be read or
// used (a folder, a named pipe, bytes of no such file) get the very same bytes back. And a part
// render ended by SIGTERM, SIGINT or SIGHUP where unnamed temporary files are refused (a preloaded
// library refuses O_TMPFILE) leaves no temporary file beside its output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/osc/codec.h"
#include "testing/part_files.h"
#include "testing/smf_builder.h"
#include "testing/udp.h"
#include "window/tests/real_program.h"

namespace fretverra::window::testing {
namespace {

namespace fs = std::filesystem;
using osc::Arg;
using Clock = std::chrono::steady_clock;

// A loopback UDP port that was free a moment ago.
uint16_t free_port() {
  const verra::testing::Udp probe;
  return probe.port;
}

std::optional<osc::Message> decoded(const std::vector<uint8_t>& bytes) {
  std::vector<osc::Message> out;
  osc::element(bytes, std::nullopt, out);
  if (out.size() != 1) return std::nullopt;
  return out.front();
}

// A datagram's text arguments, for a failure message.
std::string texts(const std::vector<uint8_t>& bytes) {
  const std::optional<osc::Message> m = decoded(bytes);
  if (!m) return "(nothing)";
  std::string out = m->address;
  for (const Arg& a : m->args) out += " “" + (a.is_str() ? a.s : std::to_string(a.i)) + "”";
  return out;
}

// The window program listening for OSC in a temporary home, with the O_TMPFILE refusal preloaded
// when asked; ended by SIGTERM when still running at the end.
class Running {
 public:
  Running(const std::string& name, bool no_tmpfile) : home_(temp_folder(name)), port_(free_port()) {
    settings_at_home(home_);
    std::vector<std::string> words{LOWVERRA_PROGRAM, "--silent", "--osc-in",
                                   std::to_string(port_)};
    pid_ = verra::testing::start_preloaded(std::move(words), no_tmpfile ? NO_TMPFILE_SHIM : "",
                                           true);
  }
  ~Running() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    fs::remove_all(home_);
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }

  // Whether the program answers a ping within a generous minute.
  bool answering() {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (pid_ > 0 && Clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (!ask("/kv/ping", {}, "/kv/pong", 500).empty()) return true;
    }
    return false;
  }

  // Sends the message and gives the bytes of the first answer to `reply`, or none after `ms`.
  std::vector<uint8_t> ask(const std::string& address, const std::vector<Arg>& args,
                           const std::string& reply, int ms = 60000) {
    if (!us_.send_to(port_, osc::encode(address, args))) return {};
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      std::vector<uint8_t> bytes = us_.receive(static_cast<int>(std::max<long long>(left, 1)));
      const std::optional<osc::Message> m = decoded(bytes);
      if (m && m->address == reply) return bytes;
    }
    return {};
  }

  // Waits for the end: the raw wait status.
  int wait() {
    const int status = verra::testing::wait_status(pid_);
    pid_ = -1;
    return status;
  }

 private:
  fs::path home_;
  uint16_t port_;
  pid_t pid_ = -1;
  verra::testing::Udp us_;
};

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A MIDI file of one note.
std::vector<uint8_t> one_note() {
  verra::testing::TrackBuilder track;
  track.note_on(0, 0, 40, 100).note_off(480, 0, 40).end();
  return verra::testing::SmfBuilder(0, 1, 480).track(track).bytes();
}

// The things at a path that are there but cannot be used as a file of its kind.
struct Unusable {
  const char* what;
  std::function<void(const fs::path&)> make;
};

std::vector<Unusable> unusables(const std::vector<uint8_t>& wrong_bytes) {
  return {
      {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"an empty file", [](const fs::path& p) { std::ofstream(p).flush(); }},
      {"wrong bytes", [wrong_bytes](const fs::path& p) { write_bytes(p, wrong_bytes); }},
      {"no access", [](const fs::path& p) {
         std::ofstream(p) << "x";
         fs::permissions(p, fs::perms::none);
       }},
  };
}

TEST(HostilePaths, AMissingFileAndAnUnusableOneAreAnsweredAlike) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  const fs::path dir = temp_folder("hostile-paths");
  Running program("hostile-home", false);
  ASSERT_TRUE(program.answering());
  const std::string text_bytes = "root:$6$private:19000:0:99999:7:::\nline two\n";
  const std::vector<uint8_t> not_a_file(text_bytes.begin(), text_bytes.end());
  const fs::path song = dir / "good.mid";
  write_bytes(song, one_note());
  const std::string out = (dir / "out.wav").string();

  struct Address {
    const char* name;
    fs::path file;  // what the request names
    std::vector<Arg> args;
    const char* reply;
  };
  const auto str = [](const fs::path& p) { return Arg::Str(p.string()); };
  const fs::path part = dir / "part.mid", events = dir / "part.kvevents",
                 picture = dir / "photo.jpg", midi = dir / "song.mid", preset = dir / "mine.json";
  const Address addresses[] = {
      {"/kv/render", part, {str(part), Arg::Str(out), Arg::Int(5)}, "/kv/rendered"},
      {"/kv/render", events, {str(events), Arg::Str(out), Arg::Int(6)}, "/kv/rendered"},
      {"/kv/render_band",
       part,
       {str(part), Arg::Int(7), Arg::Int(48000), Arg::Int(1), Arg::Int(0), Arg::Str(out)},
       "/kv/rendered"},
      {"/kv/picture_color", picture, {str(picture)}, "/kv/picture_color"},
      {"/kv/make_video", midi, {str(midi), Arg::Str("Title")}, "/kv/video"},
      // The background picture of a video of a song that is there.
      {"/kv/make_video",
       picture,
       {str(song), Arg::Str("Title"), Arg::Int(0), Arg::Int(0), Arg::Int(0), Arg::Int(0),
        Arg::Int(1), Arg::Int(1), Arg::Int(0), str(picture)},
       "/kv/video"},
      {"/kv/preset", preset, {str(preset)}, "/kv/preset_error"},
      {"/kv/preset", preset, {Arg::Str("file:" + preset.string())}, "/kv/preset_error"},
  };
  for (const Address& a : addresses) {
    fs::remove_all(a.file);
    const std::vector<uint8_t> missing = program.ask(a.name, a.args, a.reply);
    ASSERT_FALSE(missing.empty()) << a.name << " " << a.file;
    const std::optional<osc::Message> m = decoded(missing);
    ASSERT_TRUE(m);
    // The answer is a refusal: an "error" or "failed" status, or the preset's error.
    EXPECT_TRUE(std::string(a.reply) == "/kv/preset_error" ||
                m->args.at(std::string(a.reply) == "/kv/rendered" ? 1 : 0) == Arg::Str("error") ||
                m->args.at(0) == Arg::Str("failed"))
        << a.name;
    for (const Unusable& u : unusables(not_a_file)) {
      // An empty part events text is a part of no notes, which renders.
      if (a.file == events && std::string(u.what) == "an empty file") continue;
      fs::remove_all(a.file);
      u.make(a.file);
      const std::vector<uint8_t> there = program.ask(a.name, a.args, a.reply);
      EXPECT_TRUE(there == missing) << a.name << " " << a.file << " as " << u.what << ": "
                                    << texts(there) << " and when missing: " << texts(missing);
    }
    fs::remove_all(a.file);
  }
  EXPECT_FALSE(fs::exists(out));
  fs::remove_all(dir);
}

TEST(HostilePaths, APartRenderEndedBySignalLeavesNoTemporaryFile) {
  if (!have_display()) GTEST_SKIP() << "no X display";
  const fs::path dir = temp_folder("hostile-signals");
  // Notes over half a minute: a file of some megabytes, written once the render is done.
  std::string text;
  for (int i = 0; i < 30; ++i) {
    text += std::to_string(i) + " /kv/note_on " + std::to_string(36 + i % 12) + " 100\n";
    text += std::to_string(i + 0.5) + " /kv/note_on " + std::to_string(36 + i % 12) + " 0\n";
  }
  std::ofstream(dir / "song.kvevents") << text;
  for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
    bool while_writing = false;
    for (int attempt = 0; attempt < 5 && !while_writing; ++attempt) {
      Running program("hostile-signal-home", true);
      ASSERT_TRUE(program.answering());
      verra::testing::PartWatch watch(dir);
      ASSERT_TRUE(watch.watching());
      // The request is answered only when the render ends: the answer is not waited for.
      program.ask("/kv/render",
                  {Arg::Str((dir / "song.kvevents").string()), Arg::Str((dir / "song.wav").string())},
                  "/kv/rendered", 0);
      // The first temporary file is made and removed at once, to see that it can be; the
      // second is the one the samples go to.
      const int made = watch.signal_at(2, program.pid(), sig, 120000);
      ASSERT_EQ(made, 2) << "signal " << sig;
      const int status = program.wait();
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(verra::testing::part_files(dir), std::vector<std::string>{}) << "signal " << sig;
      // A render that wrote its file before the signal came is tried again.
      while_writing = !fs::exists(dir / "song.wav");
      fs::remove(dir / "song.wav");
    }
    EXPECT_TRUE(while_writing) << "signal " << sig << " never came while the file was written";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fretverra::window::testing
