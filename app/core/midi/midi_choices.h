// The ready-made MIDI files offered by the Open MIDI box: the test pieces, the listening set
// and the newest files of the composer's archive.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace fretverra::live {

// (label, path) for each offered file, in the order shown.
std::vector<std::pair<std::string, std::filesystem::path>> midi_choices(
    const std::filesystem::path& data_folder);

namespace midi_choices_detail {

using Found = std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>>;

// Appends (last-write time, path) for every ".mid" file in `folder` and, while `depth` is below
// 3, in its sub-folders; links to folders are not followed, unreadable folders add nothing.
void walk(const std::filesystem::path& folder, Found& found, std::size_t depth);

// True when the file's extension is exactly "mid" (a name that is only ".mid" has none).
bool is_mid(const std::filesystem::path& file);

}  // namespace midi_choices_detail
}  // namespace fretverra::live
