// Lists kept for reuse. A list handed back keeps its memory, so the next strike that takes it
// writes into pages already in use: a page written for the first time costs a fault, dear on the
// sound thread when a strum asks for dozens of long lists at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace ivorykit::pool {

// Writes a list's reserved room up to `count` elements once (its contents stay as they were), so
// that filling it that far later takes no page faults.
template <class T>
void write_room(std::vector<T>& list, std::size_t count) {
  const std::size_t n = list.size();
  list.resize(std::max(n, std::min(count, list.capacity())));
  list.resize(n);
}

template <class T>
class SpareLists {
 public:
  // Keeps at most `limit` lists, `count` of them made now with room for `length` elements and
  // written once (call it where allocating is allowed, not on the sound thread).
  void prepare(std::size_t limit, std::size_t count, std::size_t length) {
    limit_ = limit;
    kept_.reserve(limit);
    while (kept_.size() < std::min(count, limit)) {
      std::vector<T> list(length, T{});
      list.clear();
      kept_.push_back(std::move(list));
    }
  }

  // A list of n copies of `fill`, in a kept list's memory when one has room for it.
  std::vector<T> take(std::size_t n, const T& fill) {
    std::vector<T> list = take_empty(n);
    list.assign(n, fill);
    return list;
  }

  // An empty list with room for n elements: the kept list that fits best, or a new one.
  std::vector<T> take_empty(std::size_t n) {
    auto best = kept_.end();
    for (auto it = kept_.begin(); it != kept_.end(); ++it)
      if (it->capacity() >= n && (best == kept_.end() || it->capacity() < best->capacity()))
        best = it;
    std::vector<T> list;
    if (best != kept_.end()) {
      list = std::move(*best);
      if (best + 1 != kept_.end()) *best = std::move(kept_.back());
      kept_.pop_back();
    }
    list.reserve(n);
    return list;
  }

  // Takes a list and keeps its memory (its contents are dropped); a list without memory, or one
  // past the limit, is let go. `list` is empty afterwards.
  void give(std::vector<T>&& list) {
    std::vector<T> mine = std::move(list);
    list.clear();
    if (mine.capacity() == 0 || kept_.size() >= limit_) return;
    mine.clear();
    kept_.push_back(std::move(mine));
  }

  std::size_t size() const { return kept_.size(); }

 private:
  std::vector<std::vector<T>> kept_;
  std::size_t limit_ = 0;
};

}  // namespace ivorykit::pool
