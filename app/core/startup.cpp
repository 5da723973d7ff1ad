/*
 * Starts the window program: gui_main installs the crash box, finds the home folder, parses the
 * words, creates the App and hands it to `run`, showing any failure through say and returning 2.
 * say prints to standard error and, with a display, runs zenity (a scrolling text box for long
 * text) or else kdialog, both through run_and_wait. find_home weighs the working folder, the
 * program's folders and the data folder, and home feeds it this process's paths. The terminate
 * handler shows the crash box, then calls the handler that was in place before windowed.
 */
#include "app/core/startup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <variant>

#include "app/core/desktop.h"
#include "app/core/live_args.h"
#include "app/folders.h"
#include "app/product.h"

extern char** environ;

namespace fretverra {
namespace {

// Runs the program found on PATH with these words and waits for it; false when it could not
// be started. With `input`, that is its standard input: the text is in a pipe before the
// program starts (as much of it as the pipe holds), so that writing never waits for the
// program nor meets a closed pipe.
bool run_and_wait(const std::vector<std::string>& words, const std::string* input = nullptr) {
  // O_CLOEXEC keeps both ends out of the child; the dup2 below gives it the read end as standard
  // input only.
  int fds[2] = {-1, -1};
  if (input) {
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Above 64 KiB the pipe is asked to grow to the text's size, capped at 1 MiB, with failures
    // ignored; nonblocking writes then stop when it is full, so a 2 MiB text sends at most its
    // first 1 MiB.
    if (input->size() > 65536)
      (void)::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(std::min<std::size_t>(input->size(), 1 << 20)));
    (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    std::size_t written = 0;
    while (written < input->size()) {
      const ssize_t n = ::write(fds[1], input->data() + written, input->size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input) posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (input) ::close(fds[0]);
  if (spawned != 0) return false;
  int status = 0;
  // waitpid is retried whenever a signal interrupts it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A shell-less spawn reports a missing program as exit status 127.
  return !(WIFEXITED(status) && WEXITSTATUS(status) == 127);
}

// A text too long for a message box on a screen (the help is some 70 lines): it goes in a
// box that scrolls.
bool long_text(const std::string& text) {
  // E.g. 25 short lines, or 1600 characters on one line, both go to the scrolling box.
  return text.size() > 1500 || std::count(text.begin(), text.end(), '\n') >= 20;
}

bool has_display() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* s = std::getenv(v);
    if (s && *s) return true;
  }
  return false;
}

void crash_box(const char* file, int line, int column, const char* message) {
  say(std::string(product::current().name) + " stopped", panic_text(file, line, column, message));
}

std::terminate_handler previous_terminate = nullptr;

// Takes what() from a std::exception in flight; anything else, or no exception, passes a null
// message so panic_text adds no message line. abort follows in case the previous handler returns.
void on_terminate() {
  std::string message;
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      message = x.what();
    } catch (...) {
    }
  }
  crash_box("(unknown place)", 0, 0, message.empty() ? nullptr : message.c_str());
  if (previous_terminate) previous_terminate();
  std::abort();
}

// An error while checking counts as not a folder.
bool is_folder(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

}  // namespace

void say(const std::string& title, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  if (!has_display()) return;
  // If zenity can't be started or is missing (status 127), kdialog is tried; a zenity that ran
  // returns here however its box was closed.
  if (long_text(text)) {
    if (run_and_wait({"zenity", "--text-info", "--title=" + title, "--width=900", "--height=600"},
                     &text))
      return;
  } else if (run_and_wait({"zenity", "--info", "--no-markup", "--title=" + title, "--text=" + text})) {
    return;
  }
  run_and_wait({"kdialog", "--title", title, "--msgbox", text});
}

std::string panic_text(const char* file, int line, int column, const char* message) {
  // E.g. ("a.cpp", 3, 7, "boom") gives "panicked at a.cpp:3:7:\nboom"; a null file leaves the name
  // part empty.
  std::string t = "panicked at " + std::string(file ? file : "") + ":" + std::to_string(line) +
                  ":" + std::to_string(column);
  if (message) t += ":\n" + std::string(message);
  return t;
}

void windowed() {
  verra::CRASH_HOOK.store(crash_box);
  std::terminate_handler old = std::set_terminate(on_terminate);
  // Skipping on_terminate itself keeps a second call from chaining the handler to itself.
  if (old != on_terminate) previous_terminate = old;
}

bool looks_like_home(const std::filesystem::path& folder) {
  return is_folder(folder / "presets") || is_folder(folder / "tests" / "listen");
}

std::filesystem::path data_folder() {
  const char* h = std::getenv("FRETVERRA_HOME");
  if (h && *h) return std::filesystem::path(h);
  if (auto d = documents_folder()) return *d;
  return fallback_folder();
}

std::optional<std::filesystem::path> find_home(
    const std::optional<std::filesystem::path>& current,
    const std::optional<std::filesystem::path>& program) {
  if (!current || !program) return std::nullopt;
  if (looks_like_home(*current)) return std::nullopt;
  std::filesystem::path at = program->parent_path();
  // For /opt/x/bin/prog this tries /opt/x/bin, /opt/x, /opt and /, stopping at the root, whose
  // parent is itself.
  for (int i = 0; i < 5 && !at.empty(); ++i) {
    if (looks_like_home(at)) return at;
    if (at == at.parent_path()) break;
    at = at.parent_path();
  }
  std::filesystem::path data = data_folder();
  std::error_code ec;
  std::filesystem::create_directories(data / "presets", ec);
  // The data folder counts only once its presets folder exists, made here if needed.
  if (ec || !is_folder(data / "presets")) return std::nullopt;
  return data;
}

std::optional<std::filesystem::path> home() {
  std::error_code ec;
  std::optional<std::filesystem::path> current;
  // A path that can't be read stays empty, and find_home then returns none.
  if (auto c = std::filesystem::current_path(ec); !ec) current = c;
  std::optional<std::filesystem::path> program;
  if (auto p = std::filesystem::read_symlink("/proc/self/exe", ec); !ec) program = p;
  return find_home(current, program);
}

namespace live::gui {
// Returns an error in this build, which gui_main shows as a window failure and answers with 2.
verra::Status run(std::unique_ptr<live::App>) { return verra::err("this build has no window yet"); }
}  // namespace live::gui

int gui_main(const std::vector<std::string>& words, const std::function<live::Platform()>& platform,
             const std::function<verra::Status(std::unique_ptr<live::App>)>& run) {
  windowed();
  const std::string name(product::current().name);
  const std::optional<std::filesystem::path> found = home();
  // Only a bare start moves the working folder to home; a failed move is ignored.
  if (found && words.size() <= 1) {
    std::error_code ec;
    std::filesystem::current_path(*found, ec);
  }
  auto parsed = live::parse_window_args(words);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) {
    // An Exit from parsing shows its output, or its error when the output is empty, and returns 2.
    say(name, exit->out.empty() ? exit->err : exit->out);
    return 2;
  }
  live::LiveArgs options = std::move(std::get<live::LiveArgs>(parsed));
  options.home = found;
  auto app = live::App::create(std::move(options), platform());
  if (!app) {
    say(name, app.error());
    return 2;
  }
  if (auto r = run(std::move(*app)); !r) {
    say(name, "the window: " + r.error());
    return 2;
  }
  return 0;
}

}  // namespace fretverra
