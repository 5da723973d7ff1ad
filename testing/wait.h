// Waiting in the application's tests: for a condition the test can see, looked at in small
// steps until a deadline that a busy machine, many times slower than an idle one, still meets.
#pragma once

#include <chrono>
#include <thread>

namespace verra::testing {

// How long a test waits for what must come before it gives up.
inline constexpr std::chrono::milliseconds PATIENCE{60000};

// Looks at `done` every `step` until it holds or `most` has passed; whether it held.
template <typename F>
bool wait_until(F&& done, std::chrono::milliseconds most = PATIENCE,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + most;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace verra::testing
