#include "testing/stall_watch.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace verra::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

namespace {

std::string first_line(const fs::path& file) {
  std::string line;
  std::ifstream in(file);
  std::getline(in, line);
  return line;
}

}  // namespace

std::string this_thread_name() { return first_line("/proc/thread-self/comm"); }

std::vector<pid_t> pids_named(const std::string& name) {
  std::vector<pid_t> found;
  std::error_code e;
  for (const auto& p : fs::directory_iterator("/proc", e)) {
    const std::string id = p.path().filename().string();
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (first_line(p.path() / "comm") == name) found.push_back(static_cast<pid_t>(std::stol(id)));
  }
  return found;
}

StallWatch::StallWatch(std::vector<pid_t> pids, std::vector<std::string> threads)
    : pids_(std::move(pids)), threads_(std::move(threads)) {
  for (auto& p : pids_) {
    if (p == 0) p = ::getpid();
  }
  std::vector<Seen> first;
  sample(first);  // the counts so far are the starting point, not a hold-up
  thread_ = std::thread([this, first]() mutable {
    // Named apart from the threads it watches, which a watch of chosen names then leaves out.
    pthread_setname_np(pthread_self(), "stall watch");
    std::vector<Seen> last = std::move(first);
    while (!stop_.load()) {
      const auto at = Clock::now();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Asleep for a millisecond, the watch woke this much later: it was held up itself.
      const auto late =
          std::chrono::duration_cast<microseconds>(Clock::now() - at) - microseconds(1000);
      {
        std::lock_guard<std::mutex> g(lock_);
        if (late > watch_late_.waited) watch_late_ = {late, "watch"};
      }
      sample(last);
    }
  });
}

StallWatch::~StallWatch() { stop(); }

void StallWatch::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

// Reads every watched thread's wait; a thread seen before adds its growth as one hold-up, a new
// one only starts its count (what it waited before the last sample is not known apart).
void StallWatch::sample(std::vector<Seen>& last) {
  std::vector<Seen> now;
  Stall worst;
  for (const pid_t pid : pids_) {
    std::error_code e;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& t : fs::directory_iterator(tasks, e)) {
      if (!threads_.empty() &&
          std::find(threads_.begin(), threads_.end(), first_line(t.path() / "comm")) ==
              threads_.end())
        continue;
      unsigned long long ran = 0;
      unsigned long long waited = 0;
      std::ifstream in(t.path() / "schedstat");
      if (!(in >> ran >> waited)) continue;
      const auto tid = static_cast<pid_t>(std::stol(t.path().filename().string()));
      now.push_back({tid, waited});
      const auto before = std::find_if(last.begin(), last.end(),
                                       [&](const Seen& s) { return s.tid == tid; });
      if (before == last.end() || waited <= before->waited_ns) continue;
      const auto grew = microseconds((waited - before->waited_ns) / 1000);
      if (grew > worst.waited) {
        worst = {grew, first_line("/proc/" + std::to_string(pid) + "/comm") + "/" +
                           std::to_string(tid) + "/" + first_line(t.path() / "comm")};
      }
    }
  }
  std::lock_guard<std::mutex> g(lock_);
  known_ = known_ || !now.empty();
  if (worst.waited > longest_.waited) longest_ = worst;
  last = std::move(now);
}

StallWatch::Stall StallWatch::longest() const {
  std::lock_guard<std::mutex> g(lock_);
  return known_ ? longest_ : watch_late_;
}

bool StallWatch::calm(microseconds most, const std::string& what) {
  stop();
  const Stall s = longest();
  if (s.waited < most) return true;
  std::printf("%s not checked: %s was kept %.1f ms from a processor while it ran\n", what.c_str(),
              s.thread.c_str(), static_cast<double>(s.waited.count()) / 1000.0);
  return false;
}

}  // namespace verra::testing
