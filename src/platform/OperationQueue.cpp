/*
 * Runs queued functions one at a time on its own thread, releasing the mutex during each so that
 * an operation may add more.
 */
#include "platform/OperationQueue.h"

namespace platform {

// thread_ is declared last, so the state loop() uses exists before it starts.
OperationQueue::OperationQueue() : thread_([this] { loop(); }) {}

OperationQueue::~OperationQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void OperationQueue::addOperation(std::function<void()> op) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(op));
  }
  cv_.notify_all();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  std::unique_lock lock(mutex_);
  // A running operation has already left the queue, so an empty queue alone does not mean idle.
  idleCv_.wait(lock, [&] { return queue_.empty() && !running_; });
}

void OperationQueue::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) {
      if (stopping_) return;
      continue;
    }
    auto op = std::move(queue_.front());
    queue_.pop_front();
    running_ = true;
    lock.unlock();
    op();
    lock.lock();
    running_ = false;
    if (queue_.empty()) idleCv_.notify_all();
  }
}

}  // namespace platform
