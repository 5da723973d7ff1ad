// Sound servers of the tests' own: a PulseAudio daemon with a null sink as its default output,
// in a private runtime folder, and a JACK server on its dummy driver under a name of its own.
// Each is killed by its process id when the test is done; the process's environment points the
// audio libraries at them meanwhile.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/env_var.h"

extern char** environ;

namespace fretverra::devices::testing {

// Starts `argv` (looked up on the path) with its standard output appended to `out` and its
// standard error to `err` (the same file when `err` is empty); 0 when it cannot.
inline pid_t spawn(const std::vector<std::string>& argv, const std::string& out = "/dev/null",
                   const std::string& err = "") {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (err.empty()) {
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  }
  pid_t pid = 0;
  const int e = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return e == 0 ? pid : 0;
}

// Runs `argv` to its end, its standard output appended to `out` and its errors dropped; its
// exit status, or -1.
inline int run(const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
  const pid_t pid = spawn(argv, out, "/dev/null");
  if (pid == 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline bool on_path(const std::string& program) {
  return run({"sh", "-c", "command -v " + program + " >/dev/null"}) == 0;
}

inline void end(pid_t& pid, int sig = SIGTERM) {
  if (pid == 0) return;
  kill(pid, sig);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

using verra::testing::EnvVar;

inline std::filesystem::path private_dir(const std::string& stem) {
  static std::atomic<int> n{0};
  std::filesystem::path d = std::filesystem::temp_directory_path() /
                            (stem + "." + std::to_string(getpid()) + "." + std::to_string(n++));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  std::filesystem::permissions(d, std::filesystem::perms::owner_all);
  return d;
}

// A PulseAudio daemon whose default sink is the null sink "verra_null" (float, 48000 Hz).
class Pulse {
  static constexpr const char* NULL_SINK =
      "--load=module-null-sink sink_name=verra_null format=float32le rate=48000 channels=2";

 public:
  Pulse()
      : dir_(private_dir("verra-pulse")),
        runtime_("XDG_RUNTIME_DIR", dir_.string()),
        pulse_path_("PULSE_RUNTIME_PATH", (dir_ / "pulse").string()),
        server_("PULSE_SERVER", "unix:" + (dir_ / "pulse" / "native").string()) {}
  ~Pulse() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;

  // Starts the daemon and waits until it answers and its null sink is the default (for half a
  // minute at most: a busy machine starts it slowly).
  bool start() {
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                  "--use-pid-file=no",
                  "--load=module-native-protocol-unix auth-anonymous=1",
                  std::string(NULL_SINK),
                  "--load=module-always-sink"},
                 (dir_ / "pulse.log").string());
    if (pid_ == 0) return false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
      if (run({"pactl", "info"}) == 0) return run({"pactl", "set-default-sink", "verra_null"}) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  void stop(int sig = SIGTERM) { end(pid_, sig); }
  const std::filesystem::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path dir_;
  EnvVar runtime_;
  EnvVar pulse_path_;
  EnvVar server_;
  pid_t pid_ = 0;
};

// A JACK server on the dummy driver at `rate`, 128 frames a period, under its own name. The
// tests' runs in synchronous mode: a cycle waits for every client, so a monitor that runs without
// real-time priority on a busy machine still reads each period's MIDI before the next one clears
// it. A measure of latency asks for the usual asynchronous mode.
class Jack {
 public:
  Jack()
      : dir_(private_dir("verra-jack")),
        name_("verra" + std::to_string(getpid()) + "_" + dir_.extension().string().substr(1)),
        server_("JACK_DEFAULT_SERVER", name_),
        no_reservation_("JACK_NO_AUDIO_RESERVATION", "1") {}
  ~Jack() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    // The semaphores that the server's clients leave behind carry the server's own name.
    const std::string mine = "_" + name_ + "_";
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ignored)) {
      if (e.path().filename().string().find(mine) != std::string::npos) {
        std::filesystem::remove(e.path(), ignored);
      }
    }
  }
  Jack(const Jack&) = delete;
  Jack& operator=(const Jack&) = delete;

  enum class Mode { Synchronous, Asynchronous };
  bool start(int rate = 48000, Mode mode = Mode::Synchronous) {
    std::vector<std::string> words = {"jackd", "--no-realtime", "-n", name_, "-d", "dummy",
                                      "-r", std::to_string(rate), "-p", "128"};
    if (mode == Mode::Synchronous) words.insert(words.begin() + 1, "-S");
    pid_ = spawn(words, (dir_ / "jack.log").string());
    if (pid_ == 0) return false;
    return run({"jack_wait", "-w", "-t", "30"}) == 0;  // a busy machine starts it slowly
  }
  void stop(int sig = SIGTERM) { end(pid_, sig); }
  pid_t pid() const { return pid_; }

 private:
  std::filesystem::path dir_;
  std::string name_;
  EnvVar server_;
  EnvVar no_reservation_;
  pid_t pid_ = 0;
};

}  // namespace fretverra::devices::testing
