// The remembered choices of the Make video box, kept in video.json and shared by every program
// of the family that runs at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "app/video/draw/look.h"
#include "base/result.h"

namespace fretverra::video::hand {

// Where the note colour came from: taken from the picture, chosen in the colour dialog, or the
// colour scheme's own (then the colour is only remembered).
enum class Way : uint8_t { Eyedropper, Picker, Theme };

using Rgb = std::array<uint8_t, 3>;

struct NoteColour {
  Way way = Way::Theme;
  Rgb colour{};
  bool operator==(const NoteColour&) const = default;
};

// One picture's remembered note colour and positions.
struct Kept {
  Way way = Way::Theme;
  Rgb colour{};
  int64_t position_tall = 500;
  int64_t position_wide = 500;
  bool operator==(const Kept&) const = default;
};

// $XDG_CONFIG_HOME/Verrawork/video.json (else ~/.config/Verrawork/video.json); nothing when
// neither folder can be found.
std::optional<std::filesystem::path> choices_file();

struct Choices {
  uint64_t version = 1;
  std::string second;
  draw::ThemeName theme = draw::ThemeName::Verra;
  bool tag = true;
  bool card = true;
  bool bar = true;
  bool landscape = false;
  std::optional<std::filesystem::path> picture;
  std::optional<NoteColour> note;
  std::map<std::string, Kept> colours;  // by the picture's path as text
  // Kept in memory only.
  int64_t tall_position = 500;  // 0 .. 1000 along the cropped direction
  int64_t wide_position = 500;
  std::set<std::string> touched;  // picture keys set by keep_for_picture since reading

  // The choices held by an object read from the file: every bad stored key falls back to its
  // own default and every bad picture entry is left out. Never fails.
  static Choices read(const nlohmann::json& object);
  // The choices in the file (defaults when there is none, or it is not a JSON object).
  static Choices load();

  // Writes the choices to the file, merged with what it holds now: other programs' picture
  // entries and keys this version does not know survive. Silent on every failure.
  void keep() const;
  // Records the note colour and both positions as the current picture's entry.
  void keep_for_picture();
  // Sets the note colour and both positions from the current picture's entry.
  void bring_back();

  // The ten stored keys; fails when the picture path is not UTF-8 text.
  verra::Result<nlohmann::json> to_json() const;
  // The strict reading: a missing key takes its default, any bad key or entry fails.
  static verra::Result<Choices> from_json(const nlohmann::json& value);
};

// The picture's key in `colours`: its path as text, bytes that are not UTF-8 as U+FFFD.
std::string picture_key(const std::filesystem::path& picture);

// A text as one JSON value, by the rules of read_json_file.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The file's text as a JSON value: nothing when it cannot be read, is not UTF-8 or not exactly
// one JSON value (a byte-order mark, comments and trailing content included). A later duplicate
// key counts.
std::optional<nlohmann::json> read_json_file(const std::filesystem::path& path);

}  // namespace fretverra::video::hand
