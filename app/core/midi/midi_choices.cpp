/*
 * Builds the Open MIDI list in three groups, each labelled with a prefix and the file's stem.
 * First come the test pieces directly in tests/listen, sorted by path. Next comes the listening
 * set, walked into sub-folders and sorted by path. Last come the twelve most recently written
 * archive files, newest first. Every filesystem call takes an error code, so a missing or
 * unreadable folder or file is skipped rather than failing the list.
 */
#include "app/core/midi/midi_choices.h"

#include <algorithm>
#include <system_error>

#include "app/core/renders.h"

namespace fretverra::live {

namespace fs = std::filesystem;

namespace midi_choices_detail {

// walk starts at depth 0, so it reads the root and three levels of sub-folders below it.
constexpr std::size_t DEEPEST = 3;

// Examples: "song.mid" is true; "song.MID" is false because the match is case-sensitive; ".mid" is
// false because its dot is the first character.
bool is_mid(const fs::path& file) {
  const std::string name = file.filename().string();
  const std::size_t dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "mid";
}

void walk(const fs::path& folder, Found& found, std::size_t depth) {
  std::error_code ec;
  // With an error code, a folder that is missing or cannot be opened simply adds nothing.
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_entry& entry : it) {
    std::error_code type_ec;
    // The entry's own type: a link is neither walked into nor taken as a folder.
    const fs::file_status own = entry.symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(own)) {
      if (depth < DEEPEST) walk(entry.path(), found, depth + 1);
      continue;
    }
    // A link to a folder is skipped, while a link to a file still goes on to the extension test.
    if (fs::is_symlink(own) && fs::is_directory(entry.path(), type_ec)) continue;
    if (!is_mid(entry.path())) continue;
    std::error_code time_ec;
    // A file whose write time cannot be read is left out.
    const auto written = fs::last_write_time(entry.path(), time_ec);
    if (time_ec) continue;
    found.emplace_back(written, entry.path());
  }
}

}  // namespace midi_choices_detail

std::vector<std::pair<std::string, fs::path>> midi_choices(const fs::path& data_folder) {
  using midi_choices_detail::Found;
  std::vector<std::pair<std::string, fs::path>> out;
  const auto by_path = [](const auto& a, const auto& b) { return a.second < b.second; };

  Found tests;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(data_folder / "tests" / "listen", ec)) {
    std::error_code type_ec;
    // Unlike walk, this test follows links, and tests are not searched in sub-folders.
    if (entry.is_directory(type_ec) || !midi_choices_detail::is_mid(entry.path())) continue;
    // The time stays at its default, because only the path order is used for tests.
    tests.emplace_back(fs::file_time_type{}, entry.path());
  }
  std::sort(tests.begin(), tests.end(), by_path);
  for (const auto& [time, path] : tests) out.emplace_back("test   " + file_stem(path), path);

  Found keys;
  midi_choices_detail::walk(data_folder / "../score-verra/listening_set", keys, 0);
  std::sort(keys.begin(), keys.end(), by_path);
  for (const auto& [time, path] : keys) out.emplace_back("Keys   " + file_stem(path), path);

  Found newest;
  midi_choices_detail::walk(data_folder / "../score-verra/midi_archive", newest, 0);
  // The stable sort keeps walk order among files with equal times.
  std::stable_sort(newest.begin(), newest.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  if (newest.size() > 12) newest.resize(12);
  for (const auto& [time, path] : newest) out.emplace_back("newest " + file_stem(path), path);
  return out;
}

}  // namespace fretverra::live
