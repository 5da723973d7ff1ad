/*
 * Finds the program file and opens the user guide. The window program uses its own executable; the
 * plug-in searches a colon-separated folder list. `open_guide` prefers help/index.html beside that
 * file and falls back to the product's online address, returning the status-line message for each
 * failure or fallback and nothing when the local guide opens.
 */
#include "app/gui/guide.h"

#include <unistd.h>

#include <string_view>
#include <system_error>

#include "app/gui/boxes.h"
#include "app/product.h"

namespace fretverra::live::guide {
using gui::without_full_stops;

// Without the plug-in flag, the /proc/self/exe link is read, and a failed or empty read gives
// none; the PATH is not looked at.
std::optional<std::filesystem::path> program_file(bool plugin, const char* path_list) {
  std::error_code ec;
  if (!plugin) {
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || self.empty()) return std::nullopt;
    return self;
  }
  if (!path_list) return std::nullopt;
  // Splits the list on colons and skips empty entries: "a::b" checks a, then b, and the first
  // regular file there that this process may execute wins.
  std::string_view rest(path_list);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view folder = rest.substr(0, colon);
    if (!folder.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(folder) / "LowVerra";
      if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Nothing is returned when the local guide opens; every other outcome, including a successful
// online fallback, returns a message.
std::optional<std::string> open_guide(const std::optional<std::filesystem::path>& program,
                                      desktop::Desktop* desktop) {
  const auto& product = product::current();
  const std::string name(product.name);
  std::string reason;
  if (!program || !program->has_parent_path()) {
    reason = "no installed " + name + " was found";
  } else {
    const auto folder = program->parent_path();
    const auto guide = folder / "help" / "index.html";
    std::error_code ec;
    if (std::filesystem::is_regular_file(guide, ec)) {
      // A guide that is present but cannot be opened is reported with its path, with no online
      // fallback.
      if (!desktop) return "Can't open the user guide: no desktop to open it with. It's at " + guide.string();
      if (auto opened = desktop->open(guide.string()); !opened)
        return "Can't open the user guide: " + without_full_stops(opened.error()) + ". It's at " + guide.string();
      return std::nullopt;
    }
    reason = "no help/index.html in " + folder.string();
  }
  const std::string address(product.help_address);
  if (!desktop) return "Can't open the user guide: no desktop to open it with. It's at " + address;
  if (auto opened = desktop->open(address); !opened)
    return "Can't open the user guide: " + without_full_stops(opened.error()) + ". It's at " + address;
  // Even when the online guide opens, the message gives the reason the local copy was not used.
  return "The user guide isn't installed beside " + name + " (" + reason +
         "), so the online guide is opening: " + address;
}

}  // namespace fretverra::live::guide
