// The Make video box as plain state (its stage, the request it was opened for, the song's facts
// and the look choices) and the record of the last video saved.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/video/hand/choices.h"
#include "app/video/hand/request.h"

namespace fretverra::video::hand {

// The steps the box passes through.
struct Stage {
  struct Choosing {
    bool operator==(const Choosing&) const = default;
  };
  struct Making {
    std::string left;  // empty, or "{}:{:02} left"
    std::uint32_t percent = 0;
    bool operator==(const Making&) const = default;
  };
  struct Done {
    std::filesystem::path path;
    std::string text;  // the message that announced it
    bool operator==(const Done&) const = default;
  };
  struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
  };
  std::variant<Choosing, Making, Done, Failed> now;

  bool operator==(const Stage&) const = default;
};

// The presses of the box.
enum Press : std::uint8_t { Make = 0, Keep = 1, Stop = 2, Close = 3, Open = 4, ShowInFolder = 5 };

struct VideoBox {
  Request request;                // the request the box was opened for
  std::string title;              // starts as the request's title
  bool song_read = false;         // the MIDI file reads as a song
  std::optional<double> length;   // the song's length in seconds, when it reads
  Choices choices;
  std::optional<std::string> picture_note;  // why the chosen picture was refused
  Stage stage;
};

// The last video saved and the status text that announced it.
struct Saved {
  std::filesystem::path path;
  std::string message;

  // The saved video's path while `text` is still the message that announced it.
  static std::optional<std::filesystem::path> shown(const std::optional<Saved>& saved,
                                                    std::string_view text) {
    if (!saved || saved->message != text) return std::nullopt;
    return saved->path;
  }
};

}  // namespace fretverra::video::hand
