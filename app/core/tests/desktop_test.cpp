/*
 * Checks how the desktop helpers derive text and folders. One system line comes from os-release
 * text plus a kernel name, and the documents folder comes from user-dirs text. The settings,
 * documents and fallback folders follow HOME and the XDG variables. `Env` changes variables for
 * one test and restores them when it goes out of scope.
 */
#include "app/core/desktop.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "app/core/tests/temp_folder.h"
#include "app/folders.h"

namespace fretverra {
namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  // Only the first `set` of a name saves the old value (nullopt if unset), so repeated sets still
  // restore the original. A null value unsets the variable.
  void set(const char* name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    for (const auto& [k, v] : saved_) {
      if (v) {
        ::setenv(k.c_str(), v->c_str(), 1);
      } else {
        ::unsetenv(k.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(Desktop, SystemLine) {
  // PRETTY_NAME wins and its quotes are dropped, and an unquoted value is taken as is. With no
  // PRETTY_NAME, even with NAME present, the system is "Linux".
  EXPECT_EQ(desktop::system_line("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                                 "(bookworm)\"\nID=debian\n",
                                 "6.1.0-18-amd64"),
            "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64");
  EXPECT_EQ(desktop::system_line("PRETTY_NAME=Plain\n", "6.1"), "Plain, kernel 6.1");
  EXPECT_EQ(desktop::system_line("NAME=x\n", "6.1"), "Linux, kernel 6.1");
  EXPECT_EQ(desktop::system_line("", "6.1"), "Linux, kernel 6.1");
  // The running system's own line has the same ", kernel " form.
  EXPECT_NE(desktop::windows_version().find(", kernel "), std::string::npos);
}

TEST(Desktop, DocumentsFromUserDirs) {
  const std::filesystem::path home = "/home/ann";
  // `$HOME` is replaced with `home` and an absolute path is kept. No documents key, or a relative
  // value, gives nullopt.
  EXPECT_EQ(
      desktop::documents_in_user_dirs("# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home),
      std::filesystem::path("/home/ann/Dokumente"));
  EXPECT_EQ(desktop::documents_in_user_dirs("XDG_DOCUMENTS_DIR=\"/data/docs\"\n", home),
            std::filesystem::path("/data/docs"));
  EXPECT_EQ(desktop::documents_in_user_dirs("XDG_MUSIC_DIR=\"$HOME/Music\"\n", home), std::nullopt);
  EXPECT_EQ(desktop::documents_in_user_dirs("XDG_DOCUMENTS_DIR=\"relative\"\n", home),
            std::nullopt);
}

TEST(Desktop, FoldersFollowTheXdgVariables) {
  live::testing::TempFolder t;
  Env env;
  env.set("HOME", t.path().c_str());
  env.set("XDG_CONFIG_HOME", nullptr);
  env.set("XDG_DATA_HOME", nullptr);
  env.set("XDG_DOCUMENTS_DIR", nullptr);
  // With the XDG variables unset, the paths fall back to HOME's .config, Documents and
  // .local/share.
  EXPECT_EQ(usual_settings_path(), t.path() / ".config/Verrawork/LowVerra/settings.json");
  EXPECT_EQ(documents_folder(), t.path() / "Documents/LowVerra");
  EXPECT_EQ(fallback_folder(), t.path() / ".local/share/Verrawork/LowVerra");
  std::filesystem::create_directories(t.path() / ".config");
  // A user-dirs file under $HOME/.config moves the documents folder.
  std::ofstream(t.path() / ".config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  EXPECT_EQ(documents_folder(), t.path() / "Papers/LowVerra");
  env.set("XDG_CONFIG_HOME", (t.path() / "cfg").c_str());
  env.set("XDG_DATA_HOME", (t.path() / "data").c_str());
  EXPECT_EQ(usual_settings_path(), t.path() / "cfg/Verrawork/LowVerra/settings.json");
  EXPECT_EQ(fallback_folder(), t.path() / "data/Verrawork/LowVerra");
  // A Documents folder is named, so there is no note even for the fallback folder.
  EXPECT_EQ(fallback_note(fallback_folder()), std::nullopt);
}

}  // namespace
}  // namespace fretverra
