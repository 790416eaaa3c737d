// The last few answers of something asked again and again at every frame (a text's size, a
// font's metrics, a label drawn as pixels): a handful of entries looked through in turn, the
// oldest given up for a new one. Not thread-safe: keep one per thread or per owner.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace base {

template <typename T, std::size_t N>
class KeptFew {
  static_assert(N > 0);

 public:
  // The first entry `matches` answers true for; null when none does.
  template <typename Match>
  T* find(Match&& matches) {
    for (T& t : items_)
      if (matches(t)) return &t;
    return nullptr;
  }

  // Keeps `item` in place of the oldest once there are N, and answers it where it is kept.
  T& keep(T item) {
    if (items_.size() < N) return items_.emplace_back(std::move(item));
    T& slot = items_[next_];
    slot = std::move(item);
    next_ = (next_ + 1) % N;
    return slot;
  }

  void clear() {
    items_.clear();
    next_ = 0;
  }

 private:
  std::vector<T> items_;
  std::size_t next_ = 0;  // the oldest, once there are N
};

}  // namespace base
