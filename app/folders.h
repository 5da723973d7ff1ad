// The user's Documents folder and the local fallback, with the product's name joined.
#pragma once

#include <filesystem>
#include <optional>

namespace fretverra {

// XDG_DOCUMENTS_DIR (the environment, else ~/.config/user-dirs.dirs), else ~/Documents, with
// the product's name joined; none when no home folder is known. Creates nothing.
std::optional<std::filesystem::path> documents_folder();

// $XDG_DATA_HOME (else ~/.local/share) / "Verrawork" / the product's name. Creates nothing.
std::filesystem::path fallback_folder();

}  // namespace fretverra
