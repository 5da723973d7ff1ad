#include "app/core/settings.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/tests/temp_folder.h"
#include "base/files.h"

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
  };
  const std::string plain = "{\n  \"output\": \"shared\",\n  \"version\": 1\n}";
  const std::vector<Case> cases = {
      {"array", "[1, 2]", plain},
      {"not json", "{\"output\": ", plain},
      {"not utf-8", "{\"midi_in\": \"\xff\xfe\"}", plain},
      {"empty", "", plain},
      {"version 2 kept", "{\"version\": 2}", "{\n  \"output\": \"shared\",\n  \"version\": 2\n}"},
      {"version text", "{\"version\": \"1\"}", plain},
      {"version 0", "{\"version\": 0}", plain},
      {"version -1", "{\"version\": -1}", plain},
      {"version 1.5", "{\"version\": 1.5}", plain},
      {"version 1e0", "{\"version\": 1e0}", plain},
  };
  for (const auto& c : cases) {
    TempFolder t;
    const auto path = t / "settings.json";
    write_all(path, c.content);
    EXPECT_EQ(setting(path, "output"), std::nullopt) << c.name;
    keep_setting(path, "output", "shared");
    EXPECT_EQ(read_all(path), c.after) << c.name;
  }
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

// A write that fails leaves the file as it was and says so on standard error.
TEST(Settings, FailedWritesLeaveTheFileAsItWas) {
  TempFolder t;
  // The folder cannot be made: a file stands where it should be.
  write_all(t / "blocker", "x");
  ::testing::internal::CaptureStderr();
  keep_setting(t / "blocker/settings.json", "output", "shared");
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("settings " + (t / "blocker/settings.json").string() + ": ", 0), 0u) << said;
  EXPECT_EQ(read_all(t / "blocker"), "x");

  // The temporary file cannot be made.
  const auto path = t / "settings.json";
  const std::string before = "{\n  \"output\": \"exclusive\",\n  \"version\": 1\n}";
  write_all(path, before);
  const auto part = std::filesystem::path(path.string() + "." + std::to_string(::getpid()) + ".part");
  std::filesystem::create_directory(part);
  ::testing::internal::CaptureStderr();
  keep_setting(path, "output", "shared");
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("settings "), std::string::npos);
  EXPECT_EQ(read_all(path), before);
  std::filesystem::remove(part);

  // A file that is there but cannot be read is not replaced (it would lose every choice).
  const auto folder_path = t / "folder.json";
  std::filesystem::create_directory(folder_path);
  ::testing::internal::CaptureStderr();
  keep_setting(folder_path, "output", "shared");
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("settings "), std::string::npos);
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
