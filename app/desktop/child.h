// A program of the desktop started with an argument vector (never through a shell), its
// standard output read back when asked, and its process always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace fretverra::desktop {

// The full path of `program` on PATH (an executable regular file), or none.
std::optional<std::string> find_on_path(const std::string& program);

class Child {
 public:
  // Starts words[0] (looked up on PATH) with the words; standard input is /dev/null, standard
  // output a pipe when `capture` is set, else inherited. Not started() when it could not run.
  Child(const std::vector<std::string>& words, bool capture);
  ~Child();  // reaps the process when it has ended; a running one is ended first
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Reads standard output to its end (blocking); empty without capture.
  std::string read_all();
  // Waits up to `limit` for the end: the exit status (a signal counts as 128 + its number),
  // or none while it still runs.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // Waits for the end without reaping the process, so that `end` stays safe meanwhile.
  void wait_unreaped();
  // Ends a running process (SIGTERM).
  void end();
  // Gives the process up: it keeps running unreaped by this object, for `reap_later`.
  pid_t release();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

// Reaps, without waiting, every given process that has ended; keeps those that still run.
void reap_ended(std::vector<pid_t>& running);

}  // namespace fretverra::desktop
