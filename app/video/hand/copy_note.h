// The copy note of a box that shows a saved file's path: whether the path was copied, when, or
// why not.
#pragma once

#include <chrono>
#include <string>

namespace fretverra::video::hand {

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
