// The user's folders on the Linux desktop, the operating system's name for the details text,
// and the desktop services the application reaches through an interface that the programs fill.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace fretverra::desktop {

enum class Known {
  RoamingData,  // $XDG_CONFIG_HOME, else ~/.config
  Documents,    // XDG_DOCUMENTS_DIR (environment, then ~/.config/user-dirs.dirs), else ~/Documents
};

// The folder, or none when the desktop gives none (no home folder).
std::optional<std::filesystem::path> known_folder(Known which);

// XDG_DOCUMENTS_DIR as user-dirs.dirs writes it: `XDG_DOCUMENTS_DIR="$HOME/Documents"`;
// the last assignment wins. None when the text has none.
std::optional<std::filesystem::path> documents_in_user_dirs(std::string_view text,
                                                            const std::filesystem::path& home);

// "<PRETTY_NAME>, kernel <release>", PRETTY_NAME from os-release text ("Linux" without one).
std::string system_line(std::string_view os_release, std::string_view kernel_release);
// The line for this machine: /etc/os-release (else /usr/lib/os-release) and uname's release.
std::string windows_version();

// The services of the desktop that the application uses besides its folders.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // Puts the text on the clipboard.
  virtual verra::Status copy(const std::string& text) = 0;
  // Opens a file or a web address with the desktop's program for it.
  virtual verra::Status open(const std::string& target) = 0;
  // Shows the file in the desktop's file manager.
  virtual verra::Status show_in_folder(const std::string& path) = 0;
};

}  // namespace fretverra::desktop

namespace fretverra {

// The start-up note for a data folder that is the fallback one while the desktop names no
// Documents folder; none otherwise.
std::optional<std::string> fallback_note(const std::filesystem::path& data_folder);
// The usual settings file: the roaming data folder, Verrawork, the product's name,
// settings.json; none without a roaming data folder.
std::optional<std::filesystem::path> usual_settings_path();

}  // namespace fretverra
