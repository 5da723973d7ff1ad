#include "app/core/settings.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/tests/temp_folder.h"
#include "app/strict_json.h"
#include "base/files.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

using testing::TempFolder;
using testing::read_all;


void write_all(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

TEST(Settings, FirstWriteMakesFoldersAndTheExactForm) {
  TempFolder t;
  const auto path = t / "Verrawork/LowVerra/settings.json";
  EXPECT_EQ(setting(path, "sliders"), std::nullopt);
  keep_setting(path, "sliders", "2");
  EXPECT_EQ(read_all(path), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
  EXPECT_EQ(setting(path, "sliders"), "2");
}

TEST(Settings, EveryKeyReadsBackAsWrittenInByteOrder) {
  TempFolder t;
  const auto path = t / "settings.json";
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"version", "x"},  // replaced by the number at once below
      {"touch:Midi Through", "linear 0.500 1 127"},
      {"sliders", "3"},
      {"preset", "file:/home/ann/presets/Warm “Bass”.json"},
      {"output", "exclusive"},
      {"midi_out", "Midi Through Port-0"},
      {"midi_in", "  spaced \"quoted\" \\ back\tslash "},
      {"midi_folder", "/home/ann/Music"},
      {"dynamics", "18"},
      {"delay", "0.020"},
      {"touch:", "heavy 0.700 1 127"},
  };
  for (const auto& [k, v] : keys) keep_setting(path, k, v);
  keep_setting(path, "version", "x");
  for (std::size_t i = 1; i < keys.size(); ++i) {
    EXPECT_EQ(setting(path, keys[i].first), keys[i].second) << keys[i].first;
  }
  // A string `version` is put back to the number 1.
  const std::string text = read_all(path);
  EXPECT_NE(text.find("\n  \"version\": 1\n}"), std::string::npos) << text;
  const char* order[] = {"\"delay\"",   "\"dynamics\"", "\"midi_folder\"", "\"midi_in\"",
                         "\"midi_out\"", "\"output\"",  "\"preset\"",      "\"sliders\"",
                         "\"touch:\"",  "\"touch:Midi", "\"version\""};
  std::size_t at = 0;
  for (const char* k : order) {
    const std::size_t found = text.find(k);
    ASSERT_NE(found, std::string::npos) << k;
    EXPECT_GT(found, at) << k;
    at = found;
  }
  EXPECT_NE(text.find("“Bass”"), std::string::npos);  // UTF-8 as it is, not escaped
  EXPECT_EQ(text.back(), '}');
}

TEST(Settings, DamagedFilesReadAsNoKeysAndAreReplaced) {
  struct Case {
    const char* name;
    std::string content;
    std::string after;  // the file after storing output = "shared"
    const char* why;    // why the content cannot be used, when it cannot
  };
  const std::string plain = "{\n  \"output\": \"shared\",\n  \"version\": 1\n}";
  // A content that cannot be used is kept beside the new file, and the status line says why.
  const std::vector<Case> cases = {
      {"array", "[1, 2]", plain, "it holds no JSON object"},
      {"not json", "{\"output\": ", plain, "it isn't JSON"},
      {"not utf-8", "{\"midi_in\": \"\xff\xfe\"}", plain, "it isn't UTF-8 text"},
      {"empty", "", plain, nullptr},
      {"blank", " \n", plain, nullptr},
      {"version 2 kept", "{\"version\": 2}", "{\n  \"output\": \"shared\",\n  \"version\": 2\n}",
       nullptr},
      {"version text", "{\"version\": \"1\"}", plain, nullptr},
      {"version 0", "{\"version\": 0}", plain, nullptr},
      {"version -1", "{\"version\": -1}", plain, nullptr},
      {"version 1.5", "{\"version\": 1.5}", plain, nullptr},
      {"version 1e0", "{\"version\": 1e0}", plain, nullptr},
  };
  for (const auto& c : cases) {
    TempFolder t;
    const auto path = t / "settings.json";
    const auto aside = t / "settings.json.unreadable";
    write_all(path, c.content);
    EXPECT_EQ(setting(path, "output"), std::nullopt) << c.name;
    const auto note = keep_setting(path, "output", "shared");
    EXPECT_EQ(read_all(path), c.after) << c.name;
    if (c.why) {
      EXPECT_EQ(note, "The settings file couldn't be used (" + std::string(c.why) +
                          "). It's kept as “" + aside.string() + "”, and a new one is started.")
          << c.name;
      EXPECT_EQ(read_all(aside), c.content) << c.name;
    } else {
      EXPECT_EQ(note, std::nullopt) << c.name;
      EXPECT_FALSE(std::filesystem::exists(aside)) << c.name;
    }
  }
}

// A file cut short loses nothing: it is kept beside the new file (replacing an older one),
// with its permissions, and the new file has them too.
TEST(Settings, TruncatedFileIsKeptAsideWithItsPermissions) {
  TempFolder t;
  const auto path = t / "settings.json";
  const auto aside = t / "settings.json.unreadable";
  const std::string cut = R"({"midi_in": "My Keyboard", "preset": "Timberline", "version": 1,)";
  write_all(aside, "an older one");
  write_all(path, cut);
  std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                         std::filesystem::perms::owner_write);
  const auto note = keep_setting(path, "sliders", "3");
  ASSERT_TRUE(note);
  EXPECT_NE(note->find("(it isn't JSON)"), std::string::npos) << *note;
  EXPECT_EQ(read_all(aside), cut);
  EXPECT_EQ(read_all(path), "{\n  \"sliders\": \"3\",\n  \"version\": 1\n}");
  for (const auto& p : {path, aside}) {
    EXPECT_EQ(std::filesystem::status(p).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << p;
  }
  for (const auto& e : std::filesystem::directory_iterator(t.path())) {
    EXPECT_TRUE(e.path() == path || e.path() == aside) << "left behind: " << e.path();
  }
  // The next write finds a good file and keeps it as it is otherwise.
  EXPECT_EQ(keep_setting(path, "output", "shared"), std::nullopt);
  EXPECT_EQ(setting(path, "sliders"), "3");
  EXPECT_EQ(read_all(aside), cut);
}

// Rewriting keeps the permission bits of a good file too, even none at all.
TEST(Settings, RewriteKeepsPermissionBits) {
  using std::filesystem::perms;
  for (const perms mode : {perms::none, perms::owner_read | perms::owner_write,
                           perms::owner_read | perms::owner_write | perms::group_read}) {
    TempFolder t;
    const auto path = t / "settings.json";
    write_all(path, R"({"output": "exclusive"})");
    std::filesystem::permissions(path, mode);
    // Only the superuser reads a file of no permissions; for others it is left alone (below).
    if (mode == perms::none && ::geteuid() != 0) continue;
    EXPECT_EQ(keep_setting(path, "delay", "0.030"), std::nullopt);
    EXPECT_EQ(std::filesystem::status(path).permissions(), mode);
    std::filesystem::permissions(path, perms::owner_read | perms::owner_write);
    EXPECT_EQ(setting(path, "output"), "exclusive");
    EXPECT_EQ(setting(path, "delay"), "0.030");
  }
}

// "[[[ ... ]]]" nested `levels` deep (counting the outer object) under the key "deep", with
// `members` members in the innermost array.
std::string nested(std::size_t levels, std::size_t members = 0) {
  std::string s = R"({"midi_in": "My Keyboard", "deep": )";
  s.append(levels - 1, '[');
  for (std::size_t i = 0; i < members; ++i) s += i ? ",0" : "0";
  s.append(levels - 1, ']');
  s += "}";
  return s;
}

// Nesting is read up to 512 levels; deeper files (and files whose rewritten form would pass the
// 16 MB the reader takes) are kept aside and a small new file started. Neither reading nor
// writing may run out of stack or memory, and nothing written is refused by the reader.
TEST(Settings, DeepOrHugeFilesNeverCrashOrGrowPastTheLimit) {
  constexpr std::size_t LIMIT = std::size_t(1) << 24;
  // Compact, a few bytes under the limit: the printed form has more white space.
  const std::string head = R"({"midi_in":"My Keyboard","pad":")";
  const std::string just_under = head + std::string(LIMIT - 8 - head.size(), 'a') + "\"}";
  const std::string over = just_under + std::string(16, ' ');
  struct Case {
    const char* name;
    std::string content;
    bool readable;    // the file's keys read as they are
    const char* why;  // none: the file is kept and rewritten
  };
  const std::vector<Case> cases = {
      {"512 levels", nested(512), true, nullptr},
      {"513 levels", nested(513), false, "it's nested deeper than 512 levels"},
      {"20,000 levels", nested(20000), false, "it's nested deeper than 512 levels"},
      {"100,000 levels", nested(100000), false, "it's nested deeper than 512 levels"},
      {"many members 511 deep", nested(511, 20000), true, "it would grow past 16 MB"},
      {"just under 16 MB", just_under, true, "it would grow past 16 MB"},
      {"over 16 MB", over, false, "it's larger than 16 MB"},
  };
  for (const auto& c : cases) {
    TempFolder t;
    const auto path = t / "settings.json";
    const auto aside = t / "settings.json.unreadable";
    write_all(path, c.content);
    EXPECT_EQ(setting(path, "midi_in"),
              c.readable ? std::optional<std::string>("My Keyboard") : std::nullopt)
        << c.name;
    const auto note = keep_setting(path, "sliders", "2");
    EXPECT_LE(std::filesystem::file_size(path), LIMIT) << c.name;
    EXPECT_EQ(setting(path, "sliders"), "2") << c.name;
    if (c.why) {
      ASSERT_TRUE(note) << c.name;
      EXPECT_NE(note->find("(" + std::string(c.why) + ")"), std::string::npos) << *note;
      EXPECT_EQ(read_all(path), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}") << c.name;
      EXPECT_EQ(std::filesystem::file_size(aside), c.content.size()) << c.name;
    } else {
      EXPECT_EQ(note, std::nullopt) << c.name;
      EXPECT_EQ(setting(path, "midi_in"), "My Keyboard") << c.name;
    }
  }
}

// The printed form of an object whose content would pass the limit is refused; without the old
// content it fits.
TEST(Settings, PrintedFormStaysWithinTheLimit) {
  const std::string many = nested(511, 20000);
  EXPECT_EQ(settings_with(many, "output", "shared"), std::nullopt);
  EXPECT_EQ(settings_with(std::nullopt, "output", "shared"),
            "{\n  \"output\": \"shared\",\n  \"version\": 1\n}");
  const auto kept = settings_with(nested(512), "output", "shared");
  ASSERT_TRUE(kept);
  EXPECT_EQ(setting_in(*kept, "midi_in"), "My Keyboard");
}

TEST(Settings, ValuesOfOtherTypesAndEmptyTextsReadAsAbsent) {
  TempFolder t;
  const auto path = t / "settings.json";
  write_all(path, R"({"delay": 0.02, "midi_in": "", "output": null, "preset": ["a"], "sliders": "3"})");
  EXPECT_EQ(setting(path, "delay"), std::nullopt);
  EXPECT_EQ(setting(path, "midi_in"), std::nullopt);
  EXPECT_EQ(setting(path, "output"), std::nullopt);
  EXPECT_EQ(setting(path, "preset"), std::nullopt);
  EXPECT_EQ(setting(path, "sliders"), "3");
  keep_setting(path, "delay", "0.030");
  EXPECT_EQ(setting(path, "delay"), "0.030");
  EXPECT_EQ(setting(path, "sliders"), "3");
}

// The key as the whole reader finds it: the member of the object the text holds, when it is a
// text that is not empty.
std::optional<std::string> as_the_whole_reader(const std::string& text, const std::string& key) {
  if (!verra::valid_utf8(text)) return std::nullopt;
  auto doc = fretverra::parse_bounded(text);
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto it = doc->find(key);
  if (it == doc->end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Reading only the members gives what reading the whole value gives, for the texts that tell
// the two apart if anything does.
TEST(Settings, MembersReadAsTheWholeValueReadsThem) {
  const std::string cases[] = {
      R"({"midi_in": "a"})",
      R"({"midi_in": "a", "midi_in": "b"})",
      R"({"midi_in": "a", "midi_in": [1]})",
      R"({"midi_in": {"x": 1}, "midi_in": "b"})",
      R"({"midi_in": "a", "midi_in": ""})",
      R"({"midi_in": ""})",
      R"({"midi_in": 7})",
      R"({"midi_in": null})",
      R"({"x": {"midi_in": "inner"}})",
      R"({"x": ["midi_in", "a"], "y": {"midi_in": "b"}, "midi_in": "top"})",
      R"({"midi_in": "a\u00e9\n\"q\""})",
      R"({"midi_in": "a\ud800"})",
      R"({"midi_in": "a", "n": 1e999})",
      R"({"midi_in": "a"} x)",
      R"({"midi_in": "a"} /* note */)",
      R"({"midi_in": "a",})",
      R"(["midi_in", "a"])",
      R"("midi_in")",
      "5",
      "",
      " \n",
      "{\"midi_in\": \"\xff\"}",
      nested(511),
      nested(512),
      nested(513),
      nested(100000),
  };
  for (const std::string& text : cases) {
    const std::string shown = text.substr(0, 60);
    EXPECT_EQ(setting_in(text, "midi_in"), as_the_whole_reader(text, "midi_in")) << shown;
    EXPECT_EQ(setting_in(text, "x"), as_the_whole_reader(text, "x")) << shown;
  }
  EXPECT_EQ(setting_in(R"({"x": ["midi_in", "a"], "midi_in": "top"})", "midi_in"), "top");
}

// A write that fails leaves the file as it was and says so on standard error.
TEST(Settings, FailedWritesLeaveTheFileAsItWas) {
  TempFolder t;
  // The folder cannot be made: a file stands where it should be.
  write_all(t / "blocker", "x");
  ::testing::internal::CaptureStderr();
  auto note = keep_setting(t / "blocker/settings.json", "output", "shared");
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("settings " + (t / "blocker/settings.json").string() + ": ", 0), 0u) << said;
  EXPECT_EQ(note, "The settings file “" + (t / "blocker/settings.json").string() +
                      "” couldn't be read (Not a directory), so the change isn't saved.");
  EXPECT_EQ(read_all(t / "blocker"), "x");

  // The temporary file cannot be made.
  const auto path = t / "settings.json";
  const std::string before = "{\n  \"output\": \"exclusive\",\n  \"version\": 1\n}";
  write_all(path, before);
  const auto part = std::filesystem::path(path.string() + "." + std::to_string(::getpid()) + ".part");
  std::filesystem::create_directory(part);
  ::testing::internal::CaptureStderr();
  note = keep_setting(path, "output", "shared");
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("settings "), std::string::npos);
  ASSERT_TRUE(note);
  EXPECT_EQ(note->rfind("The settings file “" + path.string() + "” couldn't be written (", 0), 0u)
      << *note;
  EXPECT_EQ(read_all(path), before);
  std::filesystem::remove(part);

  // A file that is there but cannot be read is not replaced (it would lose every choice).
  const auto folder_path = t / "folder.json";
  std::filesystem::create_directory(folder_path);
  ::testing::internal::CaptureStderr();
  note = keep_setting(folder_path, "output", "shared");
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("settings "), std::string::npos);
  EXPECT_EQ(note, "The settings file “" + folder_path.string() +
                      "” couldn't be read (Is a directory), so the change isn't saved.");
  EXPECT_TRUE(std::filesystem::is_directory(folder_path));
  EXPECT_EQ(setting(folder_path, "output"), std::nullopt);
}

TEST(Settings, FullDiskLeavesTheFileAsItWas) {
  TempFolder t;
  const auto path = t / "settings.json";
  const std::string before = "{\n  \"output\": \"exclusive\",\n  \"version\": 1\n}";
  write_all(path, before);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    keep_setting(path, "midi_folder", std::string(4096, 'm'));
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(read_all(path), before);
  for (const auto& e : std::filesystem::directory_iterator(t.path())) {
    EXPECT_EQ(e.path().filename(), "settings.json") << "left behind: " << e.path();
  }
}

// A writer killed between writing and renaming leaves a stale temporary file: it is never
// read, and the next write goes through.
TEST(Settings, StalePartFileIsIgnored) {
  TempFolder t;
  const auto path = t / "settings.json";
  keep_setting(path, "output", "exclusive");
  const auto stale = std::filesystem::path(path.string() + ".999999.part");
  write_all(stale, "{\"output\": \"shar");
  EXPECT_EQ(setting(path, "output"), "exclusive");
  keep_setting(path, "delay", "0.025");
  EXPECT_EQ(setting(path, "output"), "exclusive");
  EXPECT_EQ(setting(path, "delay"), "0.025");
}

}  // namespace
}  // namespace fretverra::live
