/*
 * Builds the line shown under a saved path from the last copy's outcome and the instant it
 * happened.
 */
#include "app/video/hand/copy_note.h"

namespace fretverra::video::hand {

bool CopyNote::fresh(std::chrono::steady_clock::time_point now) const {
  return outcome == Outcome::Copied && (now < at || now - at < std::chrono::seconds(2));
}

std::string CopyNote::line(std::chrono::steady_clock::time_point now) const {
  if (outcome == Outcome::Failed) {
    // Trailing periods are stripped first, so an error that ends in "." still ends the line with a
    // single period.
    std::string e = error;
    while (!e.empty() && e.back() == '.') e.pop_back();
    return "The path couldn't be copied: " + e + ".";
  }
  if (fresh(now)) return "Copied.";
  return "A click on the path, or Ctrl+C, copies it.";
}

}  // namespace fretverra::video::hand
