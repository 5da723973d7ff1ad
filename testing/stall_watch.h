// What the machine did to a timing test while it ran: how long the threads of the processes
// the test times were kept waiting, ready to run, for a processor. The kernel counts that wait
// per thread (/proc/<pid>/task/<tid>/schedstat) and adds it when the thread runs again; a thread
// of its own samples the counts every millisecond, so one sample's growth is one hold-up (or a
// few small ones together). A timing check is trusted only when no thread was held up longer
// than its allowance can take; otherwise it is skipped, saying why.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace verra::testing {

// The calling thread's OS name, which the threads it starts have too until they take their own.
std::string this_thread_name();

// The processes whose command name (/proc/<pid>/comm) is `name`.
std::vector<pid_t> pids_named(const std::string& name);

class StallWatch {
 public:
  // Watches every thread of `pids` (0 stands for this process), threads started later too; or,
  // given `threads`, only those of them whose OS names (/proc/.../comm) these are: the ones the
  // timed work passes through.
  explicit StallWatch(std::vector<pid_t> pids = {0}, std::vector<std::string> threads = {});
  ~StallWatch();
  StallWatch(const StallWatch&) = delete;
  StallWatch& operator=(const StallWatch&) = delete;

  // The longest hold-up seen so far and whose it was ("jackd/1234/jackd"). Where the kernel
  // keeps no such counts: how much later than asked the sampling thread woke ("watch").
  struct Stall {
    std::chrono::microseconds waited{0};
    std::string thread;
  };
  Stall longest() const;

  // Stops the watch. True when no hold-up reached `most`; otherwise prints why timing is not
  // checked (`what` names the check) and returns false.
  bool calm(std::chrono::microseconds most, const std::string& what);

  void stop();

 private:
  struct Seen {
    pid_t tid;
    unsigned long long waited_ns;
  };
  void run();
  void sample(std::vector<Seen>& last);

  std::vector<pid_t> pids_;
  std::vector<std::string> threads_;
  std::atomic<bool> stop_{false};
  mutable std::mutex lock_;
  Stall longest_;
  Stall watch_late_;
  bool known_ = false;
  std::thread thread_;
};

}  // namespace verra::testing
