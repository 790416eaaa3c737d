// A serial operation queue with a thread of its own (an operation queue that runs at most one
// operation at a time). Operations run in the order they were added.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class OperationQueue {
 public:
  OperationQueue();
  // Runs the operations already queued, then joins the thread.
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Thread-safe.
  void addOperation(std::function<void()> operation);
  // Blocks (real time) until every operation added so far has run. Do not call it from an
  // operation of this queue.
  void waitUntilAllOperationsAreFinished();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idleCv_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
