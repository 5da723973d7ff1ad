/*
 * Runs each job on a fresh thread and collects failures in one flag per index, so no two threads
 * write the same flag. The jthreads are joined when the vector leaves the inner scope, so the
 * flags are read only after every job has ended. make_unique value-initialises every flag to
 * false.
 */
#include "piano/pool/workers.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace ivorykit::workers {

void run_or_stop(std::size_t count, const std::function<void(std::size_t)>& job, const char* what) {
  const std::unique_ptr<bool[]> failed = std::make_unique<bool[]>(count);
  {
    std::vector<std::jthread> threads;
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
      threads.emplace_back([&, i] {
        try {
          job(i);
        } catch (...) {
          failed[i] = true;
        }
      });
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (failed[i]) {
      std::fputs(what, stderr);
      std::fputs("\n", stderr);
      std::abort();
    }
  }
}

}  // namespace ivorykit::workers
