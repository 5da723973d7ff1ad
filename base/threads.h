// Thread names and best-effort real-time priority.
#pragma once

#include <string>
#include <string_view>

namespace verra {

// The name the operating system keeps: at most 15 bytes, cut at a character boundary.
std::string os_thread_name(std::string_view name);
// Names the calling thread (cut to fit); failures are ignored.
void name_thread(std::string_view name);
// Raises the calling thread's priority: SCHED_FIFO where allowed, else a raised nice value.
// Failures are ignored; FRETVERRA_NO_RT=1 turns raising off.
void raise_thread_priority();

}  // namespace verra
