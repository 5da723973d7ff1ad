// The last saved video the application holds, and the copy note of a box that shows a saved
// file's path.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fretverra::video::hand {

struct Saved {
  std::filesystem::path path;
  std::string message;  // the status line that announced it

  // The saved video's path while `text` is, byte for byte, the message that announced it.
  static std::optional<std::filesystem::path> shown(const std::optional<Saved>& saved,
                                                    std::string_view text);
};

// What copying a shown path came to: nothing yet, copied at an instant, or failed.
struct CopyNote {
  enum class Outcome { None, Copied, Failed };
  std::chrono::steady_clock::time_point at{};
  Outcome outcome = Outcome::None;
  std::string error;

  // The line under the path at `now`: the hint, "Copied." for two seconds after a copy (also
  // while the clock reads before the copy), or the failure.
  std::string line(std::chrono::steady_clock::time_point now) const;
  // Whether the line changes by itself later (then the box is drawn again soon).
  bool fresh(std::chrono::steady_clock::time_point now) const;
};

}  // namespace fretverra::video::hand
