#include "app/core/startup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/core/settings.h"
#include "app/core/tests/open_counter.h"
#include "app/core/tests/temp_folder.h"

namespace fretverra {
namespace {

using live::testing::TempFolder;
using live::testing::read_all;


TEST(Startup, HomeFolder) {
  TempFolder t;
  const auto& top = t.path();
  std::filesystem::create_directories(top / "src/presets");
  std::filesystem::create_directories(top / "src/a/b/c/d/e/f");
  std::filesystem::create_directories(top / "other/tests/listen");
  std::filesystem::create_directories(top / "elsewhere");
  ::setenv("FRETVERRA_HOME", (top / "data").c_str(), 1);
  // The current folder looks like home: no home folder, nothing made.
  EXPECT_EQ(find_home(top / "src", top / "src/a/b/LowVerra"), std::nullopt);
  EXPECT_EQ(find_home(top / "other", top / "src/a/b/LowVerra"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(top / "data"));
  // Two folders below: found.
  EXPECT_EQ(find_home(top / "elsewhere", top / "src/a/b/LowVerra"), top / "src");
  // The program's folder and four above it are tested.
  EXPECT_EQ(find_home(top / "elsewhere", top / "src/a/b/c/d/LowVerra"), top / "src");
  // Five above is too far: the data folder, made with its presets folder.
  EXPECT_EQ(find_home(top / "elsewhere", top / "src/a/b/c/d/e/LowVerra"), top / "data");
  EXPECT_TRUE(std::filesystem::is_directory(top / "data/presets"));
  // No current folder or no program: none.
  EXPECT_EQ(find_home(std::nullopt, top / "src/a/LowVerra"), std::nullopt);
  // An empty FRETVERRA_HOME counts as unset.
  ::setenv("FRETVERRA_HOME", "", 1);
  EXPECT_NE(data_folder(), std::filesystem::path(""));
  ::unsetenv("FRETVERRA_HOME");
}

TEST(Startup, PanicText) {
  EXPECT_EQ(panic_text("src/x.cpp", 12, 5, "boom"), "panicked at src/x.cpp:12:5:\nboom");
  EXPECT_EQ(panic_text("src/x.cpp", 12, 5, nullptr), "panicked at src/x.cpp:12:5");
}

struct ProgramRun {
  int status = -1;
  std::string err;
  std::string box;  // the stub zenity's arguments, one a line
};

// True when an X server takes a connection on display n: on its socket in /tmp/.X11-unix or on
// the abstract socket of the same name.
bool x_server_at(int n) {
  const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
  for (const bool abstract : {false, true}) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::size_t at = abstract ? 1 : 0;  // an abstract name begins with a zero byte
    std::memcpy(a.sun_path + at, path.data(), path.size());
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size());
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) continue;
    const bool answered = ::connect(s, reinterpret_cast<const sockaddr*>(&a), size) == 0;
    ::close(s);
    if (answered) return true;
  }
  return false;
}

// A display that no X server answers on nor has claimed with its lock file, far above the
// numbers xvfb-run -a takes (from 99 up), so that the program finds no window system there.
std::string free_display() {
  for (int n = 1000; n < 2000; ++n) {
    std::error_code ec;
    if (!std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock", ec) && !x_server_at(n))
      return ":" + std::to_string(n);
  }
  return ":1999";
}

// Runs the real LowVerra with a stub zenity on PATH and a display named where no X server runs.
ProgramRun run_program(const TempFolder& t, std::vector<std::string> words) {
  const auto stub = t / "bin";
  std::filesystem::create_directories(stub);
  const auto box = t / "box.txt";
  {
    std::ofstream z(stub / "zenity");
    // The scrolling text box reads its text from standard input.
    z << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << box.string()
      << "'\ncase \" $* \" in *\" --text-info \"*) cat >> '" << box.string() << "';; esac\n";
  }
  ::chmod((stub / "zenity").c_str(), 0755);
  std::filesystem::remove(box);
  const std::string program = std::string(VERRA_BINARY_DIR) + "/window/LowVerra";
  words.insert(words.begin(), program);
  std::vector<std::string> env = {
      "PATH=" + stub.string() + ":/usr/bin:/bin", "DISPLAY=" + free_display(),
      "HOME=" + t.path().string(),
      "FRETVERRA_HOME=" + (t / "data").string(), "FRETVERRA_NO_RT=1",
      // No sound server is found, nor started: a JACK server of a name none runs, a PulseAudio
      // socket that is not there.
      "JACK_NO_START_SERVER=1", "JACK_DEFAULT_SERVER=verra-none",
      "PULSE_SERVER=unix:" + (t / "no-pulse").string()};
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  const std::string err_path = (t / "stderr.txt").string();
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  ProgramRun r;
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return r;
  }
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_all(err_path);
  r.box = read_all(box);
  return r;
}

TEST(Startup, RealProgramHelpAndVersion) {
  TempFolder t;
  ProgramRun r = run_program(t, {"--help"});
  EXPECT_EQ(r.status, 2);
  for (const char* part : {"[default: 0.02]", "[default: 9314]", "the desktop's sound server",
                           "(ALSA's exclusive mode)", "~/.config/Verrawork/LowVerra/settings.json"}) {
    EXPECT_NE(r.err.find(part), std::string::npos) << part;
    EXPECT_NE(r.box.find(part), std::string::npos) << part;
  }
  EXPECT_NE(r.box.find("--title=LowVerra\n"), std::string::npos) << r.box;
  // The help is too long for a message box on a screen: a box of a set size that scrolls.
  EXPECT_NE(r.box.find("--text-info\n"), std::string::npos) << r.box;
  EXPECT_NE(r.box.find("--height=600\n"), std::string::npos) << r.box;
  // Even a run for the help finds the home folder and makes the data folder's presets.
  EXPECT_TRUE(std::filesystem::is_directory(t / "data/presets"));
  r = run_program(t, {"--version"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.box.find("--text=LowVerra 1.1.0"), std::string::npos) << r.box;
}

TEST(Startup, RealProgramRefusals) {
  TempFolder t;
  const std::vector<std::vector<std::string>> refused = {
      {"--osc-in", "65536"}, {"--delay", "20ms"}, {"--silent=1"}, {"a.mid", "b.mid"},
      {"--title", "T"},      {"--bogus"},
  };
  for (const auto& words : refused) {
    ProgramRun r = run_program(t, words);
    EXPECT_EQ(r.status, 2) << words[0];
    EXPECT_NE(r.err.find("error: "), std::string::npos) << r.err;
    EXPECT_NE(r.box.find("--text=error: "), std::string::npos) << r.box;
  }
}

TEST(Startup, RealProgramStartsAndReportsTheMissingDisplay) {
  TempFolder t;
  const auto settings = t / "s/settings.json";
  ProgramRun r = run_program(t, {"--silent", "--osc-in", "0", "--settings", settings.string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.box.find("--text=the window: the window system could not be reached"), std::string::npos)
      << r.box;
  EXPECT_EQ(read_all(settings), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
  // Without a sound server and without --silent, start-up fails with the output's text.
  r = run_program(t, {"--osc-in", "0", "--settings", settings.string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.box.find("--text=no audio output device"), std::string::npos) << r.box;
}

// The program reads its settings file once while it starts, stores there what the start
// stores (the sliders the file lacks, the kept preset opened) and keeps every other choice.
TEST(Startup, RealProgramReadsTheSettingsFileOnce) {
  TempFolder t;
  const auto settings = t / "s/settings.json";
  live::keep_setting(settings, "delay", "0.030");
  live::keep_setting(settings, "dynamics", "24");
  live::keep_setting(settings, "preset", "set:Freight Train");
  live::keep_setting(settings, "touch:", "heavy 0.700 1 127");
  live::testing::OpenCounter opens(t / "s", "settings.json");
  ASSERT_TRUE(opens.watching());
  ProgramRun r = run_program(t, {"--silent", "--osc-in", "0", "--settings", settings.string()});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.box.find("--text=the window: "), std::string::npos) << r.box;
  EXPECT_EQ(opens.taken(), 1);
  EXPECT_EQ(live::setting(settings, "sliders"), "3");
  EXPECT_EQ(live::setting(settings, "dynamics"), "24");
  EXPECT_EQ(live::setting(settings, "touch:"), "heavy 0.700 1 127");
}

}  // namespace
}  // namespace fretverra

namespace fretverra {
namespace {

// A broken invariant on a worker thread shows the crash box, then stops the program as before.
TEST(StartupDeathTest, CrashBoxOnAWorkerThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        windowed();
        std::thread([] { verra::invariant_failed("boom", "src/x.cpp", 12, 5); }).join();
      },
      "LowVerra stopped: panicked at src/x.cpp:12:5:\nboom");
}

}  // namespace
}  // namespace fretverra
