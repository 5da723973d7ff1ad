// Whole-file sample buffers on large memory pages: a buffer of tens of megabytes written once
// from start to end otherwise takes a page fault every 4 KiB.
#pragma once

#include <cstddef>

namespace verra {

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes) with large pages
// when they are first touched. Best effort: a no-op where the system has none; the contents
// and the memory's use are unchanged.
void prefer_large_pages(void* data, std::size_t bytes);

}  // namespace verra
