// The instant of every time the application keeps: the monotonic clock's.
#pragma once

#include <chrono>

namespace fretverra::live {

using Instant = std::chrono::steady_clock::time_point;

}  // namespace fretverra::live
