// Per-user folders of the Linux desktop.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace verra {

// $XDG_CACHE_HOME/verrawork/<name> (else ~/.cache/verrawork/<name>), created with mode 0700.
Result<std::filesystem::path> cache_folder(std::string_view name);

// The home folder ($HOME, else the password database's entry).
std::filesystem::path home_folder();

}  // namespace verra
