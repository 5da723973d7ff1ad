// lowverra-cli compare on a real terminal: a tmux pane of 100 × 30 cells, playing to the sound
// server's null sink that scripts/test_services.sh starts. The commands run here are made of
// fixed words and this test's own scratch paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/audio/audio_file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool pulse_runs() {
  const char* folder = std::getenv("PULSE_RUNTIME_PATH");
  std::error_code ec;
  return folder != nullptr && fs::exists(fs::path(folder) / "native", ec);
}

std::string output_of(const std::string& command) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class CompareOnTmux : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    if (!pulse_runs())
      GTEST_SKIP() << "no PulseAudio server runs (scripts/test_services.sh starts one)";
    dir = fs::temp_directory_path() / ("verra-compare-tmux-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "dir");
    socket = "verra-compare-" + std::to_string(::getpid());
    const char* names[] = {"other_1_a", "other_2_b", "song_1_warm", "song_2_bright"};
    for (int k = 0; k < 4; ++k) {
      std::vector<float> s(44100 * 8);
      for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(0.1 * (k + 1) * std::sin(0.01 * (k + 3) * double(i)));
      ASSERT_TRUE(fretverra::write_wav(dir / "dir" / (std::string(names[k]) + ".wav"), s, s, 44100,
                                       fretverra::Format::S16));
    }
    std::ofstream(dir / "run.sh")
        << "cd '" << dir.string() << "'\n"
        << "stty -g > before.txt\n"
        << "JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER=verra-none '" << LOWVERRA_CLI
        << "' compare dir --no-midi 2>err.txt\n"
        << "echo $? > status.txt\n"
        << "stty -g > after.part && mv after.part after.txt\n"
        << "sleep 600\n";
    ASSERT_EQ(tmux("new-session -d -x 100 -y 30 -s t \"sh '" + (dir / "run.sh").string() + "'\""), 0);
    ASSERT_TRUE(shows("fretverra-cli compare", 60s)) << pane();
  }
  void TearDown() override {
    if (!socket.empty()) (void)tmux("kill-server");
    if (!dir.empty()) fs::remove_all(dir);
  }
  int tmux(const std::string& args) {
    return std::system(("tmux -L " + socket + " " + args + " >/dev/null 2>&1").c_str());
  }
  std::string pane(bool escapes = false) {
    return output_of("tmux -L " + socket + " capture-pane -p " + (escapes ? "-e " : "") + "-t t");
  }
  // Whether the pane shows the text within `wait` (generous: a busy machine draws late).
  bool shows(const std::string& text, std::chrono::milliseconds wait = 30s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      if (pane().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // The exit status the pane's script wrote, once the tool has ended.
  std::string status() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end && !fs::exists(dir / "after.txt"))
      std::this_thread::sleep_for(50ms);
    std::string s = read_text(dir / "status.txt");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  void expect_restored() {
    EXPECT_EQ(read_text(dir / "before.txt"), read_text(dir / "after.txt"));
    EXPECT_EQ(output_of("tmux -L " + socket + " display -p -t t '#{alternate_on} #{cursor_flag}'"),
              "0 1\n");
    EXPECT_EQ(pane().find("fretverra-cli compare"), std::string::npos) << pane();
  }
  // The tool's process: the only child of the pane's shell.
  pid_t tool() {
    const std::string shell = output_of("tmux -L " + socket + " display -p -t t '#{pane_pid}'");
    const std::string pid = std::to_string(std::stoi(shell));
    return static_cast<pid_t>(std::atoi(read_text("/proc/" + pid + "/task/" + pid + "/children").c_str()));
  }

  fs::path dir;
  std::string socket;
};

TEST_F(CompareOnTmux, KeysMarkAndQuit) {
  EXPECT_NE(pane(true).find("\x1b[1m\x1b[30m\x1b[42m 1 a "), std::string::npos) << pane(true);
  ASSERT_EQ(tmux("send-keys -t t Down"), 0);
  ASSERT_TRUE(shows("▶ song")) << pane();
  // An SGR click on the bar's third cell (row 9, column 5 counted from 1) sets the origin.
  ASSERT_EQ(tmux("send-keys -t t -H 1b 5b 3c 30 3b 35 3b 39 4d 1b 5b 3c 30 3b 35 3b 39 6d"), 0);
  ASSERT_TRUE(shows("origin at 0:00.2: switching jumps back there")) << pane();
  ASSERT_EQ(tmux("send-keys -t t c 2 o m"), 0);
  ASSERT_TRUE(shows("marked: song  at 0:0")) << pane();
  EXPECT_NE(pane(true).find("\x1b[1m\x1b[30m\x1b[42m 2 bright "), std::string::npos) << pane(true);
  ASSERT_EQ(tmux("send-keys -t t q"), 0);
  EXPECT_EQ(status(), "0");
  expect_restored();
  const std::string marks = read_text(dir / "dir" / "compare_marks.txt");
  EXPECT_TRUE(std::regex_match(marks, std::regex("song  at 0:0[0-9]\\.[0-9]  \\(heard: 2 bright\\)\n")))
      << marks;
}

TEST_F(CompareOnTmux, AMarkThatCannotBeWrittenIsRed) {
  fs::create_directory(dir / "dir" / "compare_marks.txt");  // refused even to the superuser
  ASSERT_EQ(tmux("send-keys -t t m"), 0);
  ASSERT_TRUE(shows("could not write the mark: ")) << pane();
  EXPECT_NE(pane(true).find("\x1b[31m could not write the mark: "), std::string::npos) << pane(true);
  ASSERT_EQ(tmux("send-keys -t t Escape"), 0);
  EXPECT_EQ(status(), "0");
  expect_restored();
}

TEST_F(CompareOnTmux, EndingSignalsRestoreTheTerminal) {
  for (int sig : {SIGTERM, SIGABRT}) {
    if (sig == SIGABRT) {
      // A server of its own for the second run: a killed server may still hold its socket for
      // a moment, and a session asked of it then fails.
      (void)tmux("kill-server");
      socket += "-again";
      fs::remove(dir / "after.txt");
      ASSERT_EQ(tmux("new-session -d -x 100 -y 30 -s t \"sh '" + (dir / "run.sh").string() + "'\""), 0);
      ASSERT_TRUE(shows("fretverra-cli compare", 60s)) << pane();
    }
    const pid_t pid = tool();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_EQ(status(), std::to_string(128 + sig));
    expect_restored();
  }
}

}  // namespace
