/*
 * Names the calling thread and raises its scheduling priority through pthread calls. When
 * real-time scheduling is refused, it falls back to a lower nice value.
 */
#include "base/threads.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace verra {

std::string os_thread_name(std::string_view name) {
  std::size_t n = name.size() < 15 ? name.size() : 15;
  // Do not cut a UTF-8 sequence in two.
  while (n > 0 && n < name.size() && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return std::string(name.substr(0, n));
}

void name_thread(std::string_view name) {
  std::string os = os_thread_name(name);
  (void)pthread_setname_np(pthread_self(), os.c_str());
}

void raise_thread_priority() { raise_thread_priority(ThreadRank::Workers); }

void raise_thread_priority(ThreadRank rank) {
  if (const char* no = std::getenv("FRETVERRA_NO_RT"); no && std::strcmp(no, "1") == 0) return;
  const int step = static_cast<int>(rank);
  sched_param sp{};
  // Workers get 70, Sound 75 and Output 80. In the fallback their nice values are -10, -12 and
  // -14.
  sp.sched_priority = 70 + 5 * step;
  if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10 - 2 * step);
}

}  // namespace verra
