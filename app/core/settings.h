// The settings file: one JSON object of texts (and the number `version`), read and written one
// key at a time; every write replaces the whole file through a temporary file beside it.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace fretverra::live {

// The key's value when the file holds a JSON object whose member `key` is a non-empty string.
std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key);

// The same for the text of a settings file.
std::optional<std::string> setting_in(const std::string& text, std::string_view key);

// One read of the settings file: its text, or why it couldn't be read (no_such_file_or_directory
// when there is none yet).
struct SettingsRead {
  std::error_code error;
  std::string text;
};
SettingsRead read_settings(const std::filesystem::path& path);

// The members of the object a settings file's text holds whose values are texts; none when the
// text holds no usable object. Only the members are kept, so a file of millions of small values
// reads in the time of one pass over its text.
using SettingsTexts = std::map<std::string, std::string, std::less<>>;
SettingsTexts settings_texts(const std::string& text);

// Stores `value` under `key`. A file that exists but cannot be read is left alone (the write
// is skipped). A file whose content cannot be used (not UTF-8, not JSON, nested deeper than
// 512 levels, no object, larger than 16 MB, or growing past 16 MB with the change) is kept
// beside it as "<path>.unreadable" (replacing an older one) and a new file started. The new
// file keeps the old one's permissions. The sentence for the status line that tells of a file
// kept aside or of a change that isn't saved is given back; a change that isn't saved is told
// on standard error too, as "settings <path>: <reason>".
std::optional<std::string> keep_setting(const std::filesystem::path& path, std::string_view key,
                                        std::string_view value);
// The same for a file whose content `read` holds (it is not read again); after a write that
// went through, `read` holds the new content.
std::optional<std::string> keep_setting(const std::filesystem::path& path, SettingsRead& read,
                                        std::string_view key, std::string_view value);

// The new text of a settings file whose present text is `old` (none: no file) after storing
// `value` under `key`: keys sorted, two-space indents, `version` made a positive whole number.
// Content of `old` that is no usable object is dropped. None when the text would be larger
// than the reader takes (16 MB).
std::optional<std::string> settings_with(const std::optional<std::string>& old,
                                         std::string_view key, std::string_view value);

// The application's settings file, when there is one.
class SettingsFile {
 public:
  // Reads the file once for the start: until `started`, reads and writes go by what it held
  // (and what was written since) without opening it again.
  void read_at_start();
  // The start is over: later reads and writes open the file each time.
  void started() { held_.reset(); }
  // The key's value when the file holds it as a non-empty text; none without a file.
  std::optional<std::string> get(std::string_view key) const;
  // Stores a choice in the file, when there is one. What the file's keeping has to say waits
  // in `note` for the end of the frame's work.
  void keep(std::string_view key, std::string_view value);

  std::optional<std::filesystem::path> path;
  std::optional<std::string> note;
  std::optional<std::string> kept_preset;  // the preset the file keeps, read at start

 private:
  // The file as the start read it, with its texts.
  struct Held {
    SettingsRead read;
    SettingsTexts texts;
  };
  std::optional<Held> held_;
};

}  // namespace fretverra::live
