// Opening a file or a web address with the desktop's program for it, showing a file in the
// desktop's file manager, and putting text on the window's clipboard.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"

namespace fretverra::desktop {

// The file URI of an absolute path: every byte other than A-Z a-z 0-9 - . _ ~ / is written %XX.
std::string file_uri(std::string_view absolute_path);

class Services {
 public:
  // `clipboard` puts a text on the window's clipboard; empty: there is none.
  explicit Services(std::function<verra::Status(const std::string&)> clipboard = {});
  // Waits for the show-in-folder threads still at work and reaps what has ended.
  ~Services();
  Services(const Services&) = delete;
  Services& operator=(const Services&) = delete;

  // xdg-open with the target; success when it ends with status 0 or is still running after a
  // second, else "The desktop could not open " + the target.
  verra::Status open(const std::string& target);
  // The file manager over D-Bus (gdbus), else xdg-open on the folder, on a thread of its own;
  // fails at once for a path that cannot be made absolute or names nothing.
  verra::Status show_in_folder(const std::string& path);
  // The text on the window's clipboard, line feeds kept.
  verra::Status copy(const std::string& text);

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void tidy();

  std::function<verra::Status(const std::string&)> clipboard_;
  std::mutex lock_;
  std::vector<Job> jobs_;
  std::shared_ptr<std::vector<pid_t>> running_ = std::make_shared<std::vector<pid_t>>();
  std::shared_ptr<std::mutex> running_lock_ = std::make_shared<std::mutex>();
};

}  // namespace fretverra::desktop
