// The partial result of a one-shot reader, shared by its main thread (which stores each part
// as soon as it is known) and its watchdog (which copies what is there when it fires).
#pragma once

#include <mutex>
#include <utility>

namespace sensors::ax {

template <typename Fields>
class ResultBox {
 public:
  // Changes the fields under the lock.
  template <typename F>
  void store(F&& change) {
    std::lock_guard lock(lock_);
    change(fields_);
  }
  // A copy taken under the lock, released before the caller goes on.
  Fields copy() const {
    std::lock_guard lock(lock_);
    return fields_;
  }

 private:
  mutable std::mutex lock_;
  Fields fields_;
};

}  // namespace sensors::ax
