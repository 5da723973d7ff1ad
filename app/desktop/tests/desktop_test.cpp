// The desktop services and choosers over fake desktop programs on PATH that log their words.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/browse.h"
#include "app/desktop/child.h"
#include "app/desktop/services.h"
#include "testing/stall_watch.h"
#include "testing/wait.h"

namespace fs = std::filesystem;
using namespace fretverra;

namespace {

// A temporary folder with a bin/ of fake programs put first on PATH for the test's life.
class Fakes : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and creates the folder. /usr/bin and /bin stay on PATH
  // after the fakes, so tools the scripts call by name, such as touch, still run.
  void SetUp() override {
    char tmpl[] = "/tmp/desktop_test_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "bin");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // Removes every fake, log and output file with the folder.
    fs::remove_all(root_);
  }
  // A fake program: writes its words, each ended by a zero byte, to <name>.log, prints `out`,
  // and ends with `status` (after `sleep` seconds).
  void fake(const std::string& name, const std::string& out = "", int status = 0,
            const std::string& sleep = "0") {
    const fs::path p = root_ / "bin" / name;
    std::ofstream f(p);
    // Each argument is printed followed by a zero byte, so arguments holding spaces, quotes or
    // newlines, and empty ones, come back exactly.
    f << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (root_ / (name + ".log")).string() << "'\n";
    if (sleep != "0") f << "/bin/sleep " << sleep << "\n";
    if (!out.empty()) {
      // The output goes through a file and cat, so its bytes are never quoted by the shell.
      std::ofstream(root_ / (name + ".out"), std::ios::binary) << out;
      f << "/bin/cat '" << (root_ / (name + ".out")).string() << "'\n";
    }
    f << "exit " << status << "\n";
    f.close();
    // owner_all gives the owner read, write and execute, enough for find_on_path's X_OK check.
    fs::permissions(p, fs::perms::owner_all);
  }
  // Only the fakes on PATH: a chooser installed on the machine stays out.
  void only_fakes() { ::setenv("PATH", (root_ / "bin").c_str(), 1); }
  // The logged words of the fake, or none when it never ran.
  std::optional<std::vector<std::string>> words(const std::string& name) {
    std::ifstream f(root_ / (name + ".log"), std::ios::binary);
    if (!f) return std::nullopt;
    std::stringstream s;
    s << f.rdbuf();
    std::vector<std::string> out;
    std::string all = s.str(), one;
    // Every logged word ends with a zero byte, so splitting at each one recovers the words
    // exactly; a run with no arguments gives an empty list.
    for (char c : all) {
      if (c == '\0') {
        out.push_back(one);
        one.clear();
      } else {
        one += c;
      }
    }
    return out;
  }
  fs::path root_;
  std::string old_path_;
};

// Spaces, both quote kinds, a shell variable and bytes above 0x7F: any pass through a shell would
// change it, and file_uri must percent-encode it.
const std::string ODD = "a b \"q\" 'x' $HOME \xff\xfe end";

TEST_F(Fakes, OpenPassesTheTargetWholeAndTakesTheStatus) {
  fake("xdg-open");
  desktop::Services s;
  EXPECT_TRUE(s.open(ODD));
  ASSERT_TRUE(words("xdg-open"));
  // ODD arriving whole as a single word shows that the target never passes through a shell.
  EXPECT_EQ(*words("xdg-open"), std::vector<std::string>{ODD});

  // The same call against a fake that exits 4 gives the error message.
  fake("xdg-open", "", 4);
  auto r = s.open("/no/such.mid");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The desktop could not open /no/such.mid");

  // A name that looks like an option reaches xdg-open as a path.
  fake("xdg-open");
  EXPECT_TRUE(s.open("--manual"));
  EXPECT_EQ(*words("xdg-open"), std::vector<std::string>{"./--manual"});

  // Without xdg-open on PATH, Child never starts, so open fails.
  fs::remove(root_ / "bin" / "xdg-open");
  EXPECT_FALSE(s.open("https://example.org"));
}

TEST_F(Fakes, OpenStillRunningAfterASecondCountsAsSuccess) {
  // An xdg-open that would fail, but only after a minute; it notes its end.
  const fs::path ended = root_ / "xdg-open.ended";
  const fs::path p = root_ / "bin" / "xdg-open";
  // $$ is the script's pid, which is also its group id, since Child spawns it as a group leader.
  std::ofstream(p) << "#!/bin/sh\necho $$ > '" << (root_ / "xdg-open.pid").string()
                   << "'\n/bin/sleep 60\ntouch '" << ended.string() << "'\nexit 3\n";
  fs::permissions(p, fs::perms::owner_all);
  desktop::Services s;
  verra::testing::StallWatch watch;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(s.open("song.wav"));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_FALSE(fs::exists(ended));  // it did not wait for the program's end
  // The time bound is checked only when the watch reports the run calm; open itself waits about
  // the one second that xdg_open allows.
  if (watch.calm(std::chrono::milliseconds(500), "How soon open gives up waiting")) {
    EXPECT_LT(took, std::chrono::milliseconds(2500));
  }
  pid_t pid = 0;
  // Waits until the script has written its pid, so the kill below reaches it.
  verra::testing::wait_until([&] { return bool(std::ifstream(root_ / "xdg-open.pid") >> pid); });
  if (pid > 0) ::kill(-pid, SIGKILL);  // its group: its sleep with it
}

TEST_F(Fakes, ShowInFolderAsksTheFileManagerWithAnEncodedUri) {
  fake("gdbus");
  fake("xdg-open");
  const fs::path file = root_ / ODD;
  std::ofstream(file) << "x";
  {
    desktop::Services s;
    ASSERT_TRUE(s.show_in_folder(file.string()));
  }  // the drop joins the thread
  auto w = words("gdbus");
  ASSERT_TRUE(w);
  ASSERT_GE(w->size(), 2u);
  // gdbus got the URI list as one word in D-Bus array syntax, followed by the empty last word.
  EXPECT_EQ((*w)[w->size() - 2], "['" + desktop::file_uri(file.string()) + "']");
  EXPECT_EQ(w->back(), "");
  // Space, double quote, $, single quote and the byte 0xFF each become %XX in upper-case hex.
  EXPECT_EQ(desktop::file_uri("/a b/\"$'\xff"), "file:///a%20b/%22%24%27%FF");
  // gdbus exiting 0 means no fallback, so xdg-open never ran.
  EXPECT_FALSE(words("xdg-open"));
}

TEST_F(Fakes, ShowInFolderFallsBackOnTheFolder) {
  // gdbus exiting 1 counts as a refusal, which sends the parent folder to xdg-open.
  fake("gdbus", "", 1);
  fake("xdg-open");
  const fs::path file = root_ / "take 1.wav";
  std::ofstream(file) << "x";
  {
    desktop::Services s;
    ASSERT_TRUE(s.show_in_folder(file.string()));
  }
  ASSERT_TRUE(words("xdg-open"));
  // The parent of root_/"take 1.wav" is root_ itself.
  EXPECT_EQ(*words("xdg-open"), std::vector<std::string>{root_.string()});
}

TEST_F(Fakes, ShowInFolderOfADeletedFileSpawnsNothing) {
  fake("gdbus");
  fake("xdg-open");
  desktop::Services s;
  // A missing file is refused before any thread or program starts, as the absent logs below
  // confirm.
  auto r = s.show_in_folder((root_ / "gone.wav").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (root_ / "gone.wav").string() + " isn't there any more.");
  EXPECT_EQ(s.show_in_folder("").error(), "cannot make an empty path absolute");
  EXPECT_FALSE(words("gdbus"));
  EXPECT_FALSE(words("xdg-open"));
}

TEST_F(Fakes, CopyKeepsLineFeedsAndNeedsAWindow) {
  std::string got;
  desktop::Services s([&](const std::string& t) -> verra::Status {
    got = t;
    return {};
  });
  EXPECT_TRUE(s.copy("a\nb"));
  EXPECT_EQ(got, "a\nb");
  desktop::Services none;
  // A Services without a clipboard function fails instead of calling it.
  EXPECT_FALSE(none.copy("x"));
}

TEST_F(Fakes, ZenityFileChooserWordsAndAnswer) {
  const fs::path chosen = root_ / ODD;
  fake("zenity", chosen.string() + "\n");
  // A folder whose name holds $x, two filters, a title, and no preselected file.
  browse::Kind k{root_ / "dir $x", {{"MIDI files", "*.mid;*.midi"}, {"All files", "*.*"}}, "Open MIDI", std::nullopt};
  auto a = browse::open_box(k, 77);
  auto got = a.wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, chosen);
  // The folder gets a trailing '/'. Each ';'-separated pattern gets its upper-case twin, with
  // spaces between them. "*.*" becomes "*", and window 77 goes into --attach.
  std::vector<std::string> want{"--file-selection", "--title=Open MIDI",
                                "--filename=" + (root_ / "dir $x").string() + "/",
                                "--file-filter=MIDI files | *.mid *.MID *.midi *.MIDI",
                                "--file-filter=All files | *", "--attach=77"};
  EXPECT_EQ(*words("zenity"), want);
}

TEST_F(Fakes, KdialogWhenNoZenity) {
  only_fakes();
  // No zenity fake exists here, so the chooser falls back to kdialog.
  fake("kdialog", "/songs/a.mid\n");
  browse::Kind k{fs::path("/songs"), {{"MIDI files", "*.mid;*.midi"}}, "Open MIDI", std::nullopt};
  auto got = browse::open_box(k, 5).wait();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, fs::path("/songs/a.mid"));
  // kdialog takes a filter as "patterns|label", with the same upper-case twins.
  std::vector<std::string> want{"--title", "Open MIDI", "--attach", "5", "--getopenfilename",
                                "/songs", "*.mid *.MID *.midi *.MIDI|MIDI files"};
  EXPECT_EQ(*words("kdialog"), want);
  k.file = fs::path("/songs/b.mid");
  ASSERT_TRUE(browse::open_box(k, 0).wait());
  // With window 0 no --attach pair is passed, so index 3 holds the preselected file.
  EXPECT_EQ((*words("kdialog"))[3], "/songs/b.mid");
}

TEST_F(Fakes, CancelOrNoToolGivesNone) {
  browse::Kind k{std::nullopt, {{"All files", "*.*"}}, "Open MIDI", std::nullopt};
  // No tool at all: the answer is none, and zenity is the program to install.
  only_fakes();
  EXPECT_FALSE(browse::open_box(k).wait());
  EXPECT_FALSE(browse::colour({1, 2, 3}).wait());
  // missing_tool names zenity only while neither chooser exists; either one present gives none.
  EXPECT_EQ(browse::missing_tool(), "zenity");
  fake("kdialog", "", 1);
  EXPECT_EQ(browse::missing_tool(), std::nullopt);
  fs::remove(root_ / "bin" / "kdialog");
  fake("zenity", "", 1);
  EXPECT_EQ(browse::missing_tool(), std::nullopt);
  // A chooser exiting 1, as on cancel, gives none.
  EXPECT_FALSE(browse::open_box(k).wait());
  EXPECT_FALSE(browse::colour({1, 2, 3}).wait());
}

TEST_F(Fakes, ColourChooserReadsBothForms) {
  fake("zenity", "rgb(10,20,250)\n");
  auto c = browse::colour({255, 0, 16}, 9).wait();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (browse::Rgb{10, 20, 250}));
  // {255, 0, 16} is passed as #ff0010 in lower-case hex.
  EXPECT_EQ(*words("zenity"),
            (std::vector<std::string>{"--color-selection", "--show-palette", "--color=#ff0010", "--attach=9"}));
  fs::remove(root_ / "bin" / "zenity");
  only_fakes();
  // kdialog answers in the hash form with mixed case: 0a, 14 and FA are 10, 20 and 250.
  fake("kdialog", "#0a14FA\n");
  c = browse::colour({0, 0, 0}).wait();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (browse::Rgb{10, 20, 250}));
}

TEST(ParseColour, Forms) {
  struct Case {
    const char* text;
    std::optional<browse::Rgb> want;
  } cases[] = {
      {"rgb(1,2,3)", browse::Rgb{1, 2, 3}},       {"rgba(1, 2, 3, 0.5)", browse::Rgb{1, 2, 3}},
      {"#ffffff\n", browse::Rgb{255, 255, 255}}, {"rgb(256,0,0)", std::nullopt},
      {"rgb(1,2)", std::nullopt},                {"#fffff", std::nullopt},
      {"#gg0000", std::nullopt},                 {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(browse::parse_colour(c.text), c.want) << c.text;
}

TEST_F(Fakes, DroppingAnOpenChooserEndsItsDialog) {
  fake("zenity", "/x.mid", 0, "30");
  browse::Kind k{std::nullopt, {}, "Open MIDI", std::nullopt};
  std::chrono::steady_clock::time_point t0;
  {
    auto a = browse::open_box(k);
    // Dropped once the dialog program runs (it has logged its words).
    ASSERT_TRUE(verra::testing::wait_until([&] { return words("zenity").has_value(); }));
    // poll gives none while the dialog still runs.
    EXPECT_FALSE(a.poll());
    t0 = std::chrono::steady_clock::now();
  }
  // Ended, not waited for: it would sleep 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(Fakes, NewestSongsAndTheMidiChooserKind) {
  const fs::path archive = root_ / "Documents" / "ScoreVerra" / "midi_archive";
  // Only whole-number folder names count: notes, 12a and the too-large 99999999999 are skipped,
  // and 5000 is a file.
  for (const char* d : {"2023", "2024", "notes", "2024/0315", "2024/1102", "+7", "12a", "99999999999"})
    fs::create_directories(archive / d);
  std::ofstream(archive / "5000") << "a file, not a folder";
  auto a = browse::song_archive(root_ / "Documents");
  ASSERT_TRUE(a);
  // 2024 is the greatest of 2023, 2024 and +7.
  EXPECT_EQ(browse::newest_songs(archive), archive / "2024");
  auto k = browse::midi_kind(std::nullopt, std::nullopt, a);
  // The kind opens the newest folder inside the newest one, 1102 over 0315, and names both in the
  // title.
  EXPECT_EQ(k.folder, archive / "2024" / "1102");
  EXPECT_EQ(k.title, "Open MIDI: ScoreVerra songs, 2024/1102");
  // A kept folder that exists wins; one that was deleted is skipped.
  EXPECT_EQ(browse::midi_kind(root_, std::nullopt, a).folder, root_);
  EXPECT_EQ(browse::midi_kind(root_ / "gone", std::nullopt, a).folder, archive / "2024" / "1102");
  EXPECT_EQ(browse::midi_kind(root_, std::nullopt, a).title, "Open MIDI");

  // +7 and 7 both count as 7: the later listed wins, which the listing order decides.
  const fs::path sevens = root_ / "sevens";
  fs::create_directories(sevens / "+7");
  fs::create_directories(sevens / "7");
  auto n = browse::newest_songs(sevens);
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->filename() == "7" || n->filename() == "+7");
  EXPECT_FALSE(browse::newest_songs(root_ / "none"));
  // 4294967296 loses to 4294967295, so a name above 4294967295 does not count.
  fs::create_directories(sevens / "4294967296");
  fs::create_directories(sevens / "4294967295");
  EXPECT_EQ(browse::newest_songs(sevens)->filename(), "4294967295");

  const fs::path plain = root_ / "plain" / "ScoreVerra" / "midi_archive";
  fs::create_directories(plain / "old");
  auto k2 = browse::midi_kind(std::nullopt, std::nullopt, browse::song_archive(root_ / "plain"));
  // An archive with no numbered folder opens the archive itself, with the shorter title.
  EXPECT_EQ(k2.folder, plain);
  EXPECT_EQ(k2.title, "Open MIDI: ScoreVerra songs");

  // Without an archive: the open file's folder, else the current folder.
  auto k3 = browse::midi_kind(std::nullopt, root_ / "song.mid", std::nullopt);
  EXPECT_EQ(k3.folder, root_);
  EXPECT_EQ(k3.file, root_ / "song.mid");  // preselected in its own folder
  EXPECT_EQ(browse::midi_kind(root_, root_ / "song.mid", a).file, root_ / "song.mid");
  EXPECT_FALSE(browse::midi_kind(root_, archive / "song.mid", a).file);  // not in the kept folder
  EXPECT_EQ(k3.title, "Open MIDI");
  EXPECT_EQ(browse::midi_kind(std::nullopt, std::nullopt, std::nullopt).folder, fs::current_path());
  // root_ has no ScoreVerra/midi_archive under it, so there is no archive.
  EXPECT_FALSE(browse::song_archive(root_));
}

}  // namespace
