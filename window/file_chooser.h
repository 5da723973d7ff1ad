// The window program's file choosers (a MIDI file, a picture): the desktop's file-open dialog on
// a thread of its own, answered on a future. One dialog at a time; dropping the chooser ends a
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

#include "app/desktop/browse.h"

namespace fretverra::window {

class FileChooser {
 public:
  // `owner` gives the X window the dialog is attached to (0: none) when it opens; `documents`
  // the Documents folder that may hold the composer's song archive.
  FileChooser(std::function<std::uint64_t()> owner,
              std::function<std::optional<std::filesystem::path>()> documents);
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;
  ~FileChooser();

  // Opens the chooser in the kept folder with the open file preselected (a chooser still open
  // is ended first): the chosen file, none when cancelled, ended or no dialog tool is there.
  std::future<std::optional<std::filesystem::path>> open(const std::optional<std::string>& folder,
                                                         const std::optional<std::filesystem::path>& file);
  // Opens the picture chooser ("Choose a picture", JPEG and PNG files) in the folder.
  std::future<std::optional<std::filesystem::path>> open_picture(const std::optional<std::filesystem::path>& folder);

 private:
  void end();
  std::future<std::optional<std::filesystem::path>> start(browse::Answer<std::filesystem::path> answer);
  std::function<std::uint64_t()> owner_;
  std::function<std::optional<std::filesystem::path>()> documents_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fretverra::window
