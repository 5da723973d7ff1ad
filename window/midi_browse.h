// The window program's MIDI file chooser: the desktop's file-open dialog on a thread of its
// own, answered on a future. Dropping the chooser ends a dialog that is still open.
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

namespace fretverra::window {

class MidiBrowser {
 public:
  // `owner` gives the X window the dialog is attached to (0: none) when it opens; `documents`
  // the Documents folder that may hold the composer's song archive.
  MidiBrowser(std::function<std::uint64_t()> owner,
              std::function<std::optional<std::filesystem::path>()> documents);
  MidiBrowser(const MidiBrowser&) = delete;
  MidiBrowser& operator=(const MidiBrowser&) = delete;
  ~MidiBrowser();

  // Opens the chooser in the kept folder with the open file preselected (a chooser still open
  // is ended first): the chosen file, none when cancelled, ended or no dialog tool is there.
  std::future<std::optional<std::filesystem::path>> open(const std::optional<std::string>& folder,
                                                         const std::optional<std::filesystem::path>& file);

 private:
  void end();
  std::function<std::uint64_t()> owner_;
  std::function<std::optional<std::filesystem::path>()> documents_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fretverra::window
