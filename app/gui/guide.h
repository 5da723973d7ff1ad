// The user guide: help/index.html beside the program file, else the product's online guide.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/core/desktop.h"

namespace fretverra::live::guide {

// The program file: the running one (/proc/self/exe) in the window program; in the plug-in the
// first executable LowVerra in the folders of `path_list` (the PATH). None when there is none.
std::optional<std::filesystem::path> program_file(bool plugin, const char* path_list);

// Opens the guide for that program file: what the status line is to say, or none.
std::optional<std::string> open_guide(const std::optional<std::filesystem::path>& program,
                                      desktop::Desktop* desktop);

}  // namespace fretverra::live::guide
