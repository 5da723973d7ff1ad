// lowverra-cli render ended by SIGTERM or SIGINT on a file system without unnamed temporary
// files (a preloaded library refuses O_TMPFILE): whenever the signal comes, no temporary file is
// left beside the output, and the process still ends by that signal. Before the writing starts
// there is no temporary file at all, so even SIGKILL leaves none.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

  std::vector<std::string> temporaries() const { return verra::testing::part_files(dir); }
};

TEST_F(RenderSignal, UnfinishedRenderLeavesNoTemporaryFile) {
  // Undisturbed, the render writes its WAV or FLAC file through a named temporary file, which
  // takes the permissions of the file it replaces.
  for (const char* name : {"song.wav", "song.flac"}) {
    ASSERT_FALSE(verra::write_file_atomic(dir / name, "old"));
    fs::permissions(dir / name,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const int status = wait_for(start(name));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << " " << status;
    EXPECT_GT(fs::file_size(dir / name), 1000000u) << name;
    EXPECT_EQ(fs::status(dir / name).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read)
        << name;
    EXPECT_EQ(temporaries(), std::vector<std::string>{}) << name;
    fs::remove(dir / name);
  }
  // Signals while the engine renders, before anything is written: SIGKILL too, which no
  // handler sees, as no temporary file stands yet.
  for (const int sig : {SIGTERM, SIGINT, SIGKILL}) {
    for (const auto delay : {0ms, 30ms, 150ms, 400ms}) {
      const pid_t pid = start();
      std::this_thread::sleep_for(delay);
      ::kill(pid, sig);
      const int status = wait_for(pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
          << status << " after " << delay.count();
      EXPECT_EQ(temporaries(), std::vector<std::string>{})
          << "signal " << sig << " after " << delay.count();
      EXPECT_FALSE(fs::exists(dir / "song.wav"));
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
