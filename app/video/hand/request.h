// A song video ordered from outside: the window program's make-video options, the checks of a
// look choice, a folder word and an on/off switch (shared with the composer's "/kv/make_video"),
// and the validated request they make.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/args.h"
#include "app/osc/reply.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/hand/choices.h"
#include "base/result.h"

namespace fretverra::video::hand {

// A validated request for a song video.
struct Request {
  std::filesystem::path midi;
  std::string title;                  // at most 200 characters
  std::optional<std::string> preset;  // the sound for the video; absent from the command line
  // true: the composer's videos folder, false: the product's own; or the refusal.
  verra::Result<bool> folder = false;
  // The look, or the refusal; none makes the opener show the Make video box.
  std::optional<verra::Result<Choices>> choices;
  std::optional<osc::PeerAddress> reply;  // where "/kv/video" news goes
  // Sent by another program (the composer): a MIDI file that is missing and one that cannot be
  // used are refused alike before any work starts.
  bool asked = false;
};

// The make-video options, each absent when not given.
struct MakeVideoArgs {
  std::optional<std::filesystem::path> make_video;
  std::optional<std::string> title;
  std::optional<std::string> second_line;
  std::optional<std::string> colors;
  std::optional<std::string> shape;
  std::optional<std::string> folder;
  std::optional<std::string> tag;
  std::optional<std::string> end_card;
  std::optional<std::string> progress_bar;
  std::optional<std::filesystem::path> picture;
  std::optional<int64_t> picture_position;
  std::optional<std::string> note_color;
  std::optional<uint16_t> reply_port;
  std::optional<std::string> preset;  // no option sets it

  // The option rows, to join a command's table.
  static std::vector<args::Row> rows();
  // The values a parse found for those rows.
  static MakeVideoArgs from(const args::Matches& matches);

  // None without --make-video; otherwise the request, with any refusal inside it.
  std::optional<Request> request(const backdrop::FileSystemOf& fs = backdrop::file_system_of) const;
};

// The look the video is made with, from the words sent; or the refusal of the first that is
// not understood (the picture, the note colour, the colours, the shape, in that order).
verra::Result<Choices> choices_sent(
    const std::optional<std::string>& second_line, const std::optional<std::string>& colors,
    const std::optional<std::string>& shape, std::optional<bool> tag, std::optional<bool> end_card,
    std::optional<bool> progress_bar, const std::optional<std::string>& picture,
    const std::optional<std::string>& note_color, std::optional<int64_t> position,
    const backdrop::FileSystemOf& fs = backdrop::file_system_of);

// true for the composer's videos folder ("scoreverra"), false for the product's own (its name,
// or nothing); or the refusal. ASCII letters in any case.
verra::Result<bool> folder_sent(const std::optional<std::string>& word);

// on, yes, true, 1 / off, no, false, 0 in any case; or the refusal.
verra::Result<bool> on_off(const std::string& word);

}  // namespace fretverra::video::hand
