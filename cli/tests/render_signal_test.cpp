// lowverra-cli render ended by SIGTERM or SIGINT on a file system without unnamed temporary
// files (a preloaded library refuses O_TMPFILE): whenever the signal comes, no temporary file is
// left beside the output, and the process still ends by that signal. Before the writing starts
// there is no temporary file at all, so even SIGKILL leaves none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "testing/audio_test_files.h"
#include "testing/part_files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class RenderSignal : public fretverra::audio_tests::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    // A minute of notes, four a second: long enough that the render is still working when the
    // earliest signals come.
    std::string events;
    for (int i = 0; i < 240; ++i) {
      const std::string t = std::to_string(i * 0.25);
      const std::string key = std::to_string(36 + i % 24);
      events += t + " /kv/note_on " + key + " 100\n";
      events += std::to_string(i * 0.25 + 0.2) + " /kv/note_on " + key + " 0\n";
    }
    ASSERT_FALSE(verra::write_file_atomic(dir / "song.kvevents", events));
  }

  // The render started with the O_TMPFILE refusal preloaded.
  pid_t start(const char* output = "song.wav") const {
    const pid_t pid = verra::testing::start_preloaded(
        {LOWVERRA_CLI, "render", (dir / "song.kvevents").string(), "-o", (dir / output).string(),
         "--quality", "draft"},
        NO_TMPFILE_SHIM);
    EXPECT_GT(pid, 0);
    return pid;
  }

  static int wait_for(pid_t pid) { return verra::testing::wait_status(pid); }

  // Sends `sig` when the render's second temporary file appears; whether the signal ended it.
  bool signalled_while_writing(int sig) const {
    verra::testing::PartWatch watch(dir);
    EXPECT_TRUE(watch.watching());
    const pid_t pid = start();
    const int made = watch.signal_at(2, pid, sig, 60000);
    const int status = wait_for(pid);
    EXPECT_EQ(made, 2);
    if (WIFSIGNALED(status)) {
      EXPECT_EQ(WTERMSIG(status), sig);
      return true;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return false;
  }

  // Sends `sig` while the render renders: at once (no `cpu`), or once its output is open (the
  // first temporary file made and removed again) and it has used `cpu` of processor time, which
  // its rendering takes however busy the machine is. Whether the signal came before the second
  // temporary file, the one the samples go to, was made; the inotify events, read after the
  // process has ended, tell that exactly. `used` is what the render had used when last looked at
  // before the signal: once the writing had begun, at least what it takes to get there.
  bool signalled_while_rendering(int sig, std::optional<std::chrono::microseconds> cpu,
                                 std::chrono::microseconds& used) const {
    verra::testing::PartWatch watch(dir);
    EXPECT_TRUE(watch.watching());
    const pid_t pid = start();
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (cpu && std::chrono::steady_clock::now() < deadline) {
      watch.take(1);
      const std::chrono::microseconds now = cpu_used(pid);
      if (now < 0us) break;  // ended
      used = now;
      if (watch.made() >= 2) break;  // writing already
      if (watch.made() == 1 && watch.removed() == 1 && now >= *cpu) break;
    }
    ::kill(pid, sig);
    const int status = wait_for(pid);
    watch.take();
    if (watch.made() >= 2) {
      // Too late: writing had begun. A handled signal still leaves nothing; SIGKILL leaves the
      // file it stopped, which is no fault.
      if (sig != SIGKILL) {
        EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "signal " << sig;
      }
      for (const auto& name : temporaries()) fs::remove(dir / name);
      fs::remove(dir / "song.wav");
      return false;
    }
    const std::string when =
        cpu ? "after " + std::to_string(cpu->count()) + " us of processor time" : "at once";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status << " " << when;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "signal " << sig << " " << when;
    EXPECT_FALSE(fs::exists(dir / "song.wav"));
    return true;
  }

  // Processor time the running process has used, all its threads together; negative once it
  // has ended (or is gone).
  static std::chrono::microseconds cpu_used(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1us;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    fields >> state;
    std::string skip;
    for (int i = 0; i < 10; ++i) fields >> skip;  // the 4th to 13th fields
    unsigned long long user = 0;
    unsigned long long system = 0;
    if (!(fields >> user >> system) || state == "Z" || state == "X") return -1us;
    return std::chrono::microseconds((user + system) * 1000000ULL /
                                     static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)));
  }

  std::vector<std::string> temporaries() const { return verra::testing::part_files(dir); }
};

TEST_F(RenderSignal, UnfinishedRenderLeavesNoTemporaryFile) {
  // Undisturbed, the render writes its WAV or FLAC file through a named temporary file, which
  // takes the permissions of the file it replaces. The processor time of the WAV render is what
  // the signals below are first timed by.
  std::chrono::microseconds render_cpu{0};
  for (const char* name : {"song.wav", "song.flac"}) {
    ASSERT_FALSE(verra::write_file_atomic(dir / name, "old"));
    fs::permissions(dir / name,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const pid_t pid = start(name);
    int status = 0;
    rusage used{};
    while (::wait4(pid, &status, 0, &used) < 0 && errno == EINTR) {
    }
    if (render_cpu == 0us) {
      render_cpu = std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                   std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
    EXPECT_GT(fs::file_size(dir / name), 1000000u) << name;
    EXPECT_EQ(fs::status(dir / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << name;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << name;
    fs::remove(dir / name);
  }
  // Signals while the engine renders, before anything is written: SIGKILL too, which no
  // handler sees, as no temporary file stands yet. At once, as soon as the output is open, and
  // a quarter and three fifths of the way through the render's processor time. A machine busier
  // when that time was measured than now makes the render take less of it: a signal that came
  // only once the writing had begun is tried again, timed by what that render had used by then.
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    for (const std::optional<double> part : {std::optional<double>{}, {0.0}, {0.25}, {0.6}}) {
      bool before_writing = false;
      for (int attempt = 0; attempt < 5 && !before_writing; ++attempt) {
        std::optional<std::chrono::microseconds> cpu;
        if (part) {
          cpu = std::chrono::microseconds(
              static_cast<long long>(*part * static_cast<double>(render_cpu.count())));
        }
        std::chrono::microseconds used{0};
        before_writing = signalled_while_rendering(sig, cpu, used);
        if (!before_writing && used > 0us) render_cpu = std::min(render_cpu, used);
      }
      EXPECT_TRUE(before_writing) << "signal " << sig << " never came before the writing, at "
                                  << part.value_or(0.0) << " of the render's "
                                  << render_cpu.count() << " us of processor time";
    }
  }
  // Signals the moment the temporary file appears, while the samples are written to it (the
  // first one to appear is the one opening the output makes and removes at once, to see that it
  // can be made). A render that wrote its file before the signal came is tried again.
  for (const int sig : {SIGTERM, SIGINT}) {
    bool ended = false;
    for (int attempt = 0; attempt < 5 && !ended; ++attempt) {
      ended = signalled_while_writing(sig);
      EXPECT_EQ(temporaries(), std::vector<std::string>{}) << "signal " << sig << " while writing";
      EXPECT_EQ(fs::exists(dir / "song.wav"), !ended);
      fs::remove(dir / "song.wav");
    }
    EXPECT_TRUE(ended) << "signal " << sig << " never came while the file was written";
  }
}

}  // namespace
