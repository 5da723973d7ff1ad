// Construction work spread over a few threads of its own, each job on one thread; a job that
// fails stops the program, since an engine built without its part would play wrongly.
#pragma once

#include <cstddef>
#include <functional>

namespace ivorykit::workers {

// Runs job(0) .. job(count - 1), each on a thread of its own, and returns when all have ended.
// When a job has thrown, writes `what` and a line end to standard error once every job has
// ended, and stops the program.
void run_or_stop(std::size_t count, const std::function<void(std::size_t)>& job, const char* what);

}  // namespace ivorykit::workers
