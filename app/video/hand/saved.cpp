/*
 * Recognises the status line that announced the last saved video, and builds the copy note shown
 * under a path.
 */
#include "app/video/hand/saved.h"

namespace fretverra::video::hand {

std::optional<std::filesystem::path> Saved::shown(const std::optional<Saved>& saved,
                                                  std::string_view text) {
  // Any change to the status line, even a single byte, hides the path again.
  if (!saved || saved->message != text) return std::nullopt;
  return saved->path;
}

bool CopyNote::fresh(std::chrono::steady_clock::time_point now) const {
  // After a copy at t, t + 1.9 s is fresh and t + 2 s is not.
  return outcome == Outcome::Copied && (now < at || now - at < std::chrono::seconds(2));
}

std::string CopyNote::line(std::chrono::steady_clock::time_point now) const {
  if (outcome == Outcome::Failed) {
    std::string e = error;
    while (!e.empty() && e.back() == '.') e.pop_back();
    return "The path couldn't be copied: " + e + ".";
  }
  if (fresh(now)) return "Copied.";
  return "A click on the path, or Ctrl+C, copies it.";
}

}  // namespace fretverra::video::hand
