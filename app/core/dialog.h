// The open dialog as state of the application: its kind and contents, what a chooser is for,
// and what OK of a question does. The window draws it; OK and Cancel act on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/core/video_box.h"
#include "app/video/hand/copy_note.h"

namespace fretverra::live {

// What a chooser is for.
struct Pick {
  enum class Kind {
    Preset,
    MidiIn,
    Output,
    MidiFile,
    Reverb,
    Touch,
    Files,
    Selection,    // payload: the list (0 Space, 1 Amplifier)
    Help,
    CompareWith,  // payload: the action's number
    MidiOut,
  };
  Kind kind = Kind::Preset;
  std::size_t payload = 0;

  bool operator==(const Pick&) const = default;
};

// What OK of a question does.
struct Then {
  struct Quit {
    bool operator==(const Quit&) const = default;
  };
  struct Open {
    std::string id;  // the preset to open
    bool operator==(const Open&) const = default;
  };
  struct Delete {
    std::filesystem::path path;  // the preset file to move to the deleted folder
    std::string name;
    bool operator==(const Delete&) const = default;
  };
  std::variant<Quit, Open, Delete> what;

  bool operator==(const Then&) const = default;
};

struct Dialog {
  // A list to choose from: rows of (id, shown text); an id beginning "heading:" is a heading.
  struct Choose {
    std::size_t selected = 0;
    std::string title;
    std::vector<std::pair<std::string, std::string>> rows;
    Pick pick;
  };
  struct Save {
    std::size_t cursor = 0;  // in characters
    std::optional<std::string> replace;  // set after OK found a preset file of the same name
    std::string title;
    std::string name;
  };
  struct Layer {
    std::size_t slot = 0;
    std::size_t row = 0;
    std::size_t column = 0;
  };
  struct Curve {
    std::size_t bar = 3;
    std::string knob;
  };
  struct About {
    bool copied = false;
    bool more = false;
  };
  struct Compare {};
  struct Ask {
    std::string ok_label;
    Then then;
    std::string question;
  };
  // The Make video box.
  struct Video {
    video::hand::VideoBox box;
  };
  // The finished-file box of a render or a take.
  struct Finished {
    std::filesystem::path path;
    std::string text;
    video::hand::CopyNote copy{};  // the path's copy to the clipboard
  };

  std::variant<Choose, Save, Layer, Curve, About, Compare, Ask, Video, Finished> kind;
};

}  // namespace fretverra::live
