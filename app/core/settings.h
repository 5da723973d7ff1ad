// The settings file: one JSON object of texts (and the number `version`), read and written one
// key at a time; every write replaces the whole file through a temporary file beside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fretverra::live {

// The key's value when the file holds a JSON object whose member `key` is a non-empty string.
std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key);

// The same for the text of a settings file.
std::optional<std::string> setting_in(const std::string& text, std::string_view key);

// Stores `value` under `key`. A file that exists but cannot be read is left alone (the write
// is skipped). A file whose content cannot be used (not UTF-8, not JSON, nested deeper than
// 512 levels, no object, larger than 16 MB, or growing past 16 MB with the change) is kept
// beside it as "<path>.unreadable" (replacing an older one) and a new file started; the
// sentence for the status line that says so is given back. The new file keeps the old one's
// permissions. Other failures are told on standard error as "settings <path>: <reason>" and
// go no further.
std::optional<std::string> keep_setting(const std::filesystem::path& path, std::string_view key,
                                        std::string_view value);

// The new text of a settings file whose present text is `old` (none: no file) after storing
// `value` under `key`: keys sorted, two-space indents, `version` made a positive whole number.
// Content of `old` that is no usable object is dropped. None when the text would be larger
// than the reader takes (16 MB).
std::optional<std::string> settings_with(const std::optional<std::string>& old,
                                         std::string_view key, std::string_view value);

// The application's settings file, when there is one.
class SettingsFile {
 public:
  // Stores a choice in the file, when there is one. What the file's keeping has to say waits
  // in `note` for the end of the frame's work.
  void keep(std::string_view key, std::string_view value);

  std::optional<std::filesystem::path> path;
  std::optional<std::string> note;
  std::optional<std::string> kept_preset;  // the preset the file keeps, read at start
};

}  // namespace fretverra::live
