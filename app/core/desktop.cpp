/*
 * Finds the user's configuration and Documents folders the XDG way and builds the operating-system
 * line for the details text. Environment values count only when they are absolute paths. The
 * Documents folder comes from the XDG_DOCUMENTS_DIR variable, then from user-dirs.dirs under the
 * configuration folder, then ~/Documents. Every folder rests on the home folder, so without one
 * the answer is none. value_of and unquote read the shell-style key=value text that both
 * user-dirs.dirs and os-release use.
 */
#include "app/core/desktop.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "app/folders.h"
#include "app/product.h"
#include "base/files.h"
#include "base/folders.h"

namespace fretverra::desktop {
namespace {

std::optional<std::string> env_path(const char* name) {
  const char* v = std::getenv(name);
  // Relative values are not the desktop's: the XDG rules ignore them.
  if (v && v[0] == '/') return std::string(v);
  return std::nullopt;
}

std::optional<std::filesystem::path> home() {
  std::filesystem::path h = verra::home_folder();
  if (h.empty()) return std::nullopt;
  return h;
}

std::filesystem::path config_home(const std::filesystem::path& h) {
  if (auto x = env_path("XDG_CONFIG_HOME")) return *x;
  return h / ".config";
}

// A shell-quoted value of os-release or user-dirs.dirs: "…" with \-escapes, '…', or bare.
std::string unquote(std::string_view v) {
  // Trailing spaces, tabs and carriage returns go, so files with CRLF line ends read the same;
  // blanks after the '=' are kept.
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r'))
    v.remove_suffix(1);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    const char q = v.front();
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Inside double quotes a backslash is dropped and the character after it kept as it is, so
      // "a\"b" gives a"b; a backslash that is the last character stays. Single quotes keep
      // everything verbatim.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// The value of `key=` on its own line, the last one winning.
std::optional<std::string> value_of(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  std::size_t at = 0;
  // The <= lets a last line without a newline, and empty text, be read once; at then steps one
  // past the end and the loop stops.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // The key must be followed at once by '=', so neither XDG_DOCUMENTS_DIRX=… nor a key with a
    // blank before the '=' matches; blanks before the key are skipped.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=')
      found = unquote(line.substr(key.size() + 1));
    at = end + 1;
  }
  return found;
}

}  // namespace

std::optional<std::filesystem::path> documents_in_user_dirs(std::string_view text,
                                                            const std::filesystem::path& home) {
  auto v = value_of(text, "XDG_DOCUMENTS_DIR");
  if (!v || v->empty()) return std::nullopt;
  // Example with home /home/a: $HOME/Music gives /home/a/Music, $HOME alone gives /home/a, and
  // $HOMEX gives none.
  if (v->rfind("$HOME", 0) == 0) {
    std::string rest = v->substr(5);
    if (rest.empty()) return home;
    if (rest.front() != '/') return std::nullopt;
    return home / rest.substr(1);
  }
  // Any other value that is not absolute is ignored.
  if (v->front() != '/') return std::nullopt;
  return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> known_folder(Known which) {
  if (which == Known::RoamingData) {
    if (auto x = env_path("XDG_CONFIG_HOME")) return std::filesystem::path(*x);
    auto h = home();
    if (!h) return std::nullopt;
    return *h / ".config";
  }
  if (auto x = env_path("XDG_DOCUMENTS_DIR")) return std::filesystem::path(*x);
  auto h = home();
  if (!h) return std::nullopt;
  std::string text;
  // When the file yields no usable value, ~/Documents follows below.
  if (!verra::read_file(config_home(*h) / "user-dirs.dirs", text, 1 << 20)) {
    if (auto d = documents_in_user_dirs(text, *h)) return d;
  }
  return *h / "Documents";
}

std::string system_line(std::string_view os_release, std::string_view kernel_release) {
  std::string name = value_of(os_release, "PRETTY_NAME").value_or("");
  if (name.empty()) name = "Linux";
  return name + ", kernel " + std::string(kernel_release);
}

std::string windows_version() {
  std::string text;
  if (verra::read_file("/etc/os-release", text, 1 << 16)) {
    if (verra::read_file("/usr/lib/os-release", text, 1 << 16)) text.clear();
  }
  utsname u{};
  // When uname fails, the kernel part reads "unknown".
  std::string release = ::uname(&u) == 0 ? std::string(u.release) : std::string("unknown");
  return system_line(text, release);
}

}  // namespace fretverra::desktop

namespace fretverra {

std::optional<std::string> fallback_note(const std::filesystem::path& data_folder) {
  if (documents_folder()) return std::nullopt;
  // Both sides are compared lexically normalised, so a/./b and a/b count as the same folder; the
  // note appears only when no Documents folder is named and the data folder is the fallback one.
  if (data_folder.lexically_normal() != fallback_folder().lexically_normal()) return std::nullopt;
  return "Your desktop names no Documents folder, so your presets and recordings are kept in " +
         data_folder.string() + ".";
}

std::optional<std::filesystem::path> usual_settings_path() {
  auto roaming = desktop::known_folder(desktop::Known::RoamingData);
  if (!roaming) return std::nullopt;
  // Example: ~/.config/Verrawork/<product name>/settings.json when XDG_CONFIG_HOME is unset.
  return *roaming / "Verrawork" / std::string(product::current().name) / "settings.json";
}

}  // namespace fretverra
