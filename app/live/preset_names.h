// Preset ids, names and files of the window program: the text ids that name a preset, the
// name each shows, the file name a preset is saved under, the files of the presets folder, and
// the preset file's text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace fretverra::live {

// The position n of a "set:" + n id in the running product's built-in list; none when the
// rest is no decimal (an optional "+" first) or lies past the list.
std::optional<std::size_t> set_position(std::string_view id);

// The name an id shows: the default preset name for "builtin:default", the built-in's name
// for a valid "set:" id, else the file's name without its extension.
std::string preset_name_of(std::string_view id);

// The form the settings file keeps: "set:" + the built-in's name for a valid "set:" id.
std::string kept_preset_id(std::string_view id);

// A kept id in the form that opens it, or none when it no longer names a preset.
std::optional<std::string> list_preset_id(std::string_view kept);

// The file name (without extension) a preset of that name is saved under.
std::string preset_file_name(std::string_view name);

// The "*.json" files directly in the data folder's presets folder, sorted by path bytes.
std::vector<std::filesystem::path> preset_files(const std::filesystem::path& data_folder);

// The number of layers of a preset file; none for a plain one, one that cannot be read or one
// past PRESET_MAX_BYTES.
std::optional<std::size_t> layers_in(const std::filesystem::path& path);
// The same for a preset file's text.
std::optional<std::size_t> layers_in_text(std::string_view text);

// A channel mask as text: "1-3", "1,2,5", "1-16"; empty for none.
std::string channels_label(std::uint16_t mask);

// The preset document as the file holds it: two-space indents, sorted keys, no line end at
// the end.
std::string preset_text(const nlohmann::json& document);

// The byte offset of the n-th character of a UTF-8 text; its length past the end.
std::size_t byte_at(std::string_view text, std::size_t n);

// A text in Unicode lower or upper case.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

// A letter folded for the chooser's typing: A to Z and letters from U+00C0 on to lower case.
char32_t fold_letter(char32_t c);

// The file's name without its last extension ("a.b.json" gives "a.b", ".json" stays whole).
std::string stem_text(const std::filesystem::path& path);

}  // namespace fretverra::live
