// The make-video box: the choices while choosing, the progress while the video is made, the
// saved panel once it is saved and the reason when it was not made. Its own state beside the
// application's box (the thumbnail and its texture, the copy note, the position slider's keys)
// lives in `VideoBoxUi`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "app/core/video_box.h"
#include "app/gui/shell.h"
#include "app/video/hand/copy_note.h"
#include "app/video/hand/thumb.h"

namespace fretverra::live::gui {

// Starts the picture chooser in the folder; its answer arrives on the future.
using PictureChooser = std::function<std::future<std::optional<std::filesystem::path>>(
    const std::optional<std::filesystem::path>& folder)>;
// Starts the colour dialog at the colour; its answer arrives on the future.
using ColourChooser =
    std::function<std::future<std::optional<video::hand::Rgb>>(video::hand::Rgb start)>;

// The keys pressed for the position slider while it has the focus, counted until the box is
// next drawn.
struct PositionKeys {
  int lower = 0;   // Left or Up
  int higher = 0;  // Right or Down
  bool home = false;
  bool end = false;
};

struct VideoBoxUi {
  VideoBoxUi() = default;
  VideoBoxUi(const VideoBoxUi&) = delete;
  VideoBoxUi& operator=(const VideoBoxUi&) = delete;
  ~VideoBoxUi() { drop_texture(); }
  // Back to a box never shown.
  void reset() {
    drop_texture();
    thumb.reset();
    copy_note = {};
    slider_focused = false;
    keys = {};
    picture_answer.reset();
    colour_answer.reset();
  }
  void drop_texture() {
    if (textures && texture) textures->release(texture);
    texture = nullptr;
  }

  std::optional<video::hand::Thumb> thumb;
  ImTextureID texture = nullptr;  // the thumbnail's, made on first display
  Textures* textures = nullptr;   // that made it
  video::hand::CopyNote copy_note;
  bool slider_focused = false;
  PositionKeys keys;
  std::optional<std::future<std::optional<std::filesystem::path>>>
      picture_answer;                                                         // while it is open
  std::optional<std::future<std::optional<video::hand::Rgb>>> colour_answer;  // while it is open
};

// Where the picture chooser starts: the picture's folder, else XDG_PICTURES_DIR, else
// ~/Pictures, when that is a folder.
std::optional<std::filesystem::path> picture_folder(
    const std::optional<std::filesystem::path>& picture);

// The video's length for a song of `seconds`: "m:ss" with 3.5 s of end card, else 2.0 s, added;
// "unknown" without a length.
std::string video_length(std::optional<double> seconds, bool card);
// "Making your video of {file}… {percent}%" with ", {left}" when there is a time left.
std::string making_line(std::string_view file, std::uint32_t percent, std::string_view left);
// The progress bar's fill: percent / 100, at most 1.
float made_fraction(std::uint32_t percent);
// The position after the slider's keys: 50 down for each lower, 50 up for each higher, counted
// from `start`; Home 0, End 1000 (End wins); kept within 0..1000.
std::int64_t position_after(std::int64_t start, const PositionKeys& keys);

// Draws one frame of the box, editing the choices in place: the press of the frame
// (`video::hand::Press`), if any. `choose` opens the picture chooser and `pick` the colour
// dialog (empty: none); `copy` puts a text on the clipboard (an error text on failure); `soon`
// asks for another frame within 200 ms.
std::optional<std::uint8_t> video_body(
    video::hand::VideoBox& box, VideoBoxUi& ui, Textures* textures, const PictureChooser& choose,
    const ColourChooser& pick, std::chrono::steady_clock::time_point now,
    const std::function<std::optional<std::string>(const std::string&)>& copy, bool& soon);

}  // namespace fretverra::live::gui
