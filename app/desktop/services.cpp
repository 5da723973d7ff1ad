/*
 * Hands files and addresses to desktop programs, each started through Child. open runs xdg-open
 * and waits at most a second; an xdg-open still running then is released, and its pid goes on the
 * shared running_ list, which tidy and the destructor reap once it ends. show_in_folder checks the
 * path at once, then asks the file manager over D-Bus with gdbus on a thread of its own, falling
 * back to xdg-open on the folder. Each thread is a Job whose done flag lets tidy join it. copy
 * forwards to the clipboard function given at construction.
 */
#include "app/desktop/services.h"

#include <cstdio>
#include <filesystem>

#include "app/desktop/child.h"

namespace fretverra::desktop {

std::string file_uri(std::string_view absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (const char c : absolute_path) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                       b == '-' || b == '.' || b == '_' || b == '~' || b == '/';
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

namespace {

// Runs xdg-open with the target: the exit status, or 0 when it still runs after a second (then
// its process is handed to `running`).
std::optional<int> xdg_open(const std::string& target, std::vector<pid_t>& running, std::mutex& m) {
  Child child({"xdg-open", target}, false);
  if (!child.started()) return std::nullopt;
  // Within the second, the exit status decides. Otherwise the child is released, so its destructor
  // neither ends it nor waits, and its pid goes on the list under `m`.
  if (auto status = child.wait_for(std::chrono::milliseconds(1000))) return status;
  std::lock_guard<std::mutex> g(m);
  running.push_back(child.release());
  return 0;
}

}  // namespace

Services::Services(std::function<verra::Status(const std::string&)> clipboard)
    : clipboard_(std::move(clipboard)) {}

Services::~Services() {
  std::vector<Job> jobs;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The jobs are moved out under the lock and joined after it is released, so the lock is held
    // only for the swap.
    jobs.swap(jobs_);
  }
  for (auto& j : jobs) j.thread.join();
  std::lock_guard<std::mutex> g(*running_lock_);
  // Processes that still run at this point stay unreaped.
  reap_ended(*running_);
}

void Services::tidy() {
  std::lock_guard<std::mutex> g(lock_);
  std::erase_if(jobs_, [](Job& j) {
    // Only finished threads are joined, so tidy never waits for a gdbus call in progress.
    if (!*j.done) return false;
    j.thread.join();
    return true;
  });
  std::lock_guard<std::mutex> r(*running_lock_);
  reap_ended(*running_);
}

verra::Status Services::open(const std::string& target) {
  // Each call first clears finished jobs and ended xdg-open processes, so neither list grows
  // without bound.
  tidy();
  // A relative name that begins with '-' would read as one of xdg-open's options.
  const std::string word = target.starts_with('-') ? "./" + target : target;
  auto status = xdg_open(word, *running_, *running_lock_);
  // No status means xdg-open was not found or could not start; a nonzero status is a failure too.
  if (status && *status == 0) return {};
  return verra::err("The desktop could not open " + target);
}

verra::Status Services::show_in_folder(const std::string& path) {
  tidy();
  if (path.empty()) return verra::err("cannot make an empty path absolute");
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return verra::err(path + ": " + ec.message());
  // symlink_status counts a dangling symbolic link as present.
  if (!std::filesystem::exists(std::filesystem::symlink_status(absolute, ec)))
    return verra::err(absolute.string() + " isn't there any more.");
  auto done = std::make_shared<std::atomic<bool>>(false);
  // Copies of the shared pointers let the thread add released pids without capturing this.
  auto running = running_;
  auto running_lock = running_lock_;
  const std::string abs = absolute.string();
  std::lock_guard<std::mutex> g(lock_);
  jobs_.push_back(Job{std::thread([abs, done, running, running_lock] {
                        Child bus({"gdbus", "call", "--session", "--timeout", "5", "--dest",
                                   "org.freedesktop.FileManager1", "--object-path",
                                   "/org/freedesktop/FileManager1", "--method",
                                   "org.freedesktop.FileManager1.ShowItems",
                                   "['" + file_uri(abs) + "']", ""},
                                  false);
                        std::string error;
                        if (!bus.started()) {
                          error = "gdbus is not installed";
                        } else if (auto s = bus.wait_for(std::chrono::milliseconds(10000)); !s) {
                          error = "the file manager did not answer";
                        } else if (*s != 0) {
                          error = "the file manager refused (status " + std::to_string(*s) + ")";
                        }
                        if (!error.empty()) {
                          std::fprintf(stderr,
                                       "Open in the file manager: %s; with xdg-open on the folder "
                                       "instead\n",
                                       error.c_str());
                          // The fallback's own result goes unreported; show_in_folder has already
                          // returned.
                          xdg_open(std::filesystem::path(abs).parent_path().string(), *running,
                                   *running_lock);
                        }
                        // Written last: the owner joins the thread once it reads true.
                        *done = true;
                      }),
                      done});
  // Success here only means the request was started; failures reach stderr from the thread.
  return {};
}

verra::Status Services::copy(const std::string& text) {
  if (!clipboard_) return verra::err("the clipboard: there is no window to hold it");
  return clipboard_(text);
}

}  // namespace fretverra::desktop
