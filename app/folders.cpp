/*
 * Finds the user's Documents folder and a local data fallback, each with the product's name
 * joined, from XDG environment variables, the xdg-user-dirs file and the home folder, in that
 * order.
 */
#include "app/folders.h"

#include <cstdlib>
#include <fstream>
#include <string>

#include "app/product.h"
#include "base/folders.h"

namespace fretverra {
namespace {

namespace fs = std::filesystem;

fs::path config_home() {
  // Only an absolute value counts; an empty or relative one falls back to ~/.config.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') return x;
  return verra::home_folder() / ".config";
}

// XDG_DOCUMENTS_DIR="$HOME/..." or an absolute path, as xdg-user-dirs writes it.
std::optional<fs::path> from_user_dirs() {
  std::ifstream in(config_home() / "user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=\"";
  while (std::getline(in, line)) {
    // `rfind(key, 0)` is a prefix test.
    if (line.rfind(key, 0) != 0) continue;
    const std::size_t end = line.rfind('"');
    // The value needs a closing quote after the opening one: a bare `XDG_DOCUMENTS_DIR="` has its
    // only quote at key.size()−1, so it gives none.
    if (end <= key.size() - 1) return std::nullopt;
    std::string value = line.substr(key.size(), end - key.size());
    // "$HOME/Documents" becomes the home folder followed by "/Documents".
    if (value.rfind("$HOME", 0) == 0) {
      value = verra::home_folder().string() + value.substr(5);
    }
    // The first matching line decides; any later ones are not read.
    if (value.empty() || value[0] != '/') return std::nullopt;
    return fs::path(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> documents_folder() {
  const std::string name(product::current().name);
  if (const char* x = std::getenv("XDG_DOCUMENTS_DIR"); x != nullptr && x[0] == '/') {
    return fs::path(x) / name;
  }
  if (auto d = from_user_dirs()) return *d / name;
  const fs::path home = verra::home_folder();
  // Only this last step gives up when no home folder is known.
  if (home.empty()) return std::nullopt;
  return home / "Documents" / name;
}

fs::path fallback_folder() {
  fs::path base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && x[0] == '/') {
    base = x;
  } else {
    base = verra::home_folder() / ".local" / "share";
  }
  return base / "Verrawork" / std::string(product::current().name);
}

}  // namespace fretverra
