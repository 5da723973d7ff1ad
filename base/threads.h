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

// The ranks of the player's threads, lowest first: the layer workers (what
// raise_thread_priority gives), the sound thread, the output threads.
enum class ThreadRank { Workers, Sound, Output };
// Raises the calling thread to `rank`, on the same terms as raise_thread_priority.
void raise_thread_priority(ThreadRank rank);

}  // namespace verra
