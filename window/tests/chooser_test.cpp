// The window's MIDI chooser and colour dialog over a fake zenity on PATH that logs its words.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "window/chooser.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary folder holding "bin" and "songs", and PATH is set so that "bin"
// is searched first. A fake zenity written there shadows any installed one, and TearDown puts the
// saved PATH back.
class ChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable char array and not
    // a string literal.
    char tmpl[] = "/tmp/chooser_test_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "songs");
    // getenv gives null when PATH is unset; that case is saved as an empty string.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // This also removes the fake script and its log.
    fs::remove_all(root_);
  }
  // A fake zenity: logs its words one a line, waits `sleep` seconds, prints `out` and ends with
  // the status.
  void fake(const std::string& out, int sleep = 0, int status = 0) {
    const fs::path p = root_ / "bin" / "zenity";
    std::ofstream f(p);
    // Each run overwrites zenity.log with one argument per line. The tests can then search for
    // "--word\n" to match a whole argument, and the log holds only the latest run.
    f << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << (root_ / "zenity.log").string() << "'\n";
    if (sleep) f << "sleep " << sleep << "\n";
    f << "printf '%s\\n' '" << out << "'\n";
    f << "exit " << status << "\n";
    f.close();
    // The owner's execute bit lets the PATH lookup run the script.
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string logged() {
    std::stringstream s;
    // Before the fake has run there is no log and the result is empty; the drop test polls on
    // that.
    s << std::ifstream(root_ / "zenity.log").rdbuf();
    return s.str();
  }
  fs::path root_;
  std::string old_path_;
};

// The 77 from the first callback comes back as --attach=77. The open file lies inside the kept
// folder, so it is passed as --filename.
TEST_F(ChooserTest, OpensInTheKeptFolderWithTheOpenFileChosen) {
  const fs::path chosen = root_ / "songs" / "b.mid";
  fake(chosen.string());
  fretverra::window::Chooser browser([] { return std::uint64_t{77}; }, [] { return std::nullopt; });
  const fs::path open = root_ / "songs" / "a.mid";
  auto answer = browser.open((root_ / "songs").string(), open);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), chosen);
  const std::string words = logged();
  EXPECT_NE(words.find("--filename=" + open.string() + "\n"), std::string::npos) << words;
  EXPECT_NE(words.find("--attach=77\n"), std::string::npos) << words;
  EXPECT_NE(words.find("--title=Open MIDI\n"), std::string::npos) << words;

  // A file elsewhere is not chosen: the kept folder opens.
  answer = browser.open((root_ / "songs").string(), root_ / "other" / "c.mid");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // For a file outside the kept folder, --filename is the folder with a trailing slash.
  EXPECT_NE(logged().find("--filename=" + (root_ / "songs").string() + "/\n"), std::string::npos)
      << logged();
}

// The fake sleeps 120 s, yet the future must be ready with none well inside 60 s. So dropping the
// Chooser ends the dialog rather than waiting for its answer.
TEST_F(ChooserTest, DroppingTheChooserEndsAnOpenDialogWithNone) {
  // A dialog that would answer after two minutes.
  fake("/x.mid", 120);
  const auto t0 = std::chrono::steady_clock::now();
  std::future<std::optional<fs::path>> answer;
  {
    fretverra::window::Chooser browser([] { return std::uint64_t{0}; },
                                       [] { return std::nullopt; });
    answer = browser.open(std::nullopt, std::nullopt);
    // Dropped once the dialog is open (it has logged its words), and not answered yet.
    const auto until = t0 + std::chrono::seconds(30);
    // The log appears only once the script is running, so the drop comes after the dialog has
    // started.
    while (logged().empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(logged().empty()) << "the dialog did not start";
    // Still pending here, so the none seen later comes from the drop and not from the dialog.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(60));
}

TEST_F(ChooserTest, WithoutADialogToolTheAnswerIsNone) {
  ::setenv("PATH", (root_ / "bin").c_str(), 1);
  fretverra::window::Chooser browser(nullptr, nullptr);
  auto answer = browser.open(root_.string(), std::nullopt);
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

TEST_F(ChooserTest, ColourDialogStartsAtTheColourAndAnswersTheChoice) {
  fake("rgb(10,20,250)");
  fretverra::window::Chooser colours([] { return std::uint64_t{77}; }, nullptr);
  auto answer = colours.open_colour({255, 0, 16});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), (fretverra::browse::Rgb{10, 20, 250}));
  const std::string words = logged();
  EXPECT_NE(words.find("--color-selection\n"), std::string::npos) << words;
  // Each channel becomes two lowercase hex digits: 255 gives ff, 0 gives 00, 16 gives 10.
  EXPECT_NE(words.find("--color=#ff0010\n"), std::string::npos) << words;
  EXPECT_NE(words.find("--attach=77\n"), std::string::npos) << words;
  // Cancelled: the dialog ends with status 1 and the answer is none.
  fake("", 0, 1);
  answer = colours.open_colour({1, 2, 3});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
  // An answer the chooser cannot read is none too.
  fake("blue");
  answer = colours.open_colour({1, 2, 3});
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(answer.get());
}

}  // namespace
