// A stable sort that never allocates (std::stable_sort asks the heap for a buffer): insertion,
// for the short lists of the sound thread (strings, strum keys, strikes, voices, a block's
// events, the layer mixer's delayed events, the piano engine's queued events). Equal elements keep their order, so the result is
// the one std::stable_sort gives.
#pragma once

#include <iterator>
#include <utility>

namespace verra {

template <typename It, typename Less>
void sort_in_place(It first, It last, Less less) {
  if (first == last) return;
  for (It i = std::next(first); i != last; ++i) {
    auto x = std::move(*i);
    It j = i;
    while (j != first) {
      It k = std::prev(j);
      if (!less(x, *k)) break;
      *j = std::move(*k);
      j = k;
    }
    *j = std::move(x);
  }
}

}  // namespace verra
