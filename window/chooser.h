// The window program's choosers (a MIDI file, a picture, a colour): the desktop's dialog on a
// thread of its own, answered on a future. One dialog at a time; dropping the chooser ends a
// dialog that is still open.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/core/app.h"
#include "app/desktop/browse.h"

namespace fretverra::window {

class Chooser {
 public:
  // `owner` gives the X window the dialog is attached to (0: none) when it opens; `documents`
  // the Documents folder that may hold the composer's song archive.
  Chooser(std::function<std::uint64_t()> owner,
          std::function<std::optional<std::filesystem::path>()> documents);
  Chooser(const Chooser&) = delete;
  Chooser& operator=(const Chooser&) = delete;
  ~Chooser();

  // Each opening ends a dialog of this chooser that is still open (its answer: none), and
  // answers none when cancelled, ended or when no dialog tool is there.

  // The MIDI chooser in the kept folder with the open file preselected: the chosen file.
  std::future<std::optional<std::filesystem::path>> open(
      const std::optional<std::string>& folder, const std::optional<std::filesystem::path>& file);
  // The picture chooser ("Choose a picture", JPEG and PNG files) in the folder.
  std::future<std::optional<std::filesystem::path>> open_picture(
      const std::optional<std::filesystem::path>& folder);
  // The colour dialog starting at the colour: the chosen colour.
  std::future<std::optional<browse::Rgb>> open_colour(browse::Rgb start);

 private:
  void end();
  template <class T>
  std::future<std::optional<T>> start(browse::Answer<T> answer);
  std::function<std::uint64_t()> owner_;
  std::function<std::optional<std::filesystem::path>()> documents_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// Gives the platform the window program's choosers (the MIDI file, the picture and the colour,
// each attached to the window `owner` names) and the program to install when none of theirs is
// on the PATH.
void add_choosers(live::Platform& platform, const std::function<std::uint64_t()>& owner);

}  // namespace fretverra::window
