// The files of a shared desktop directory: world.json under a flock lock, an mmap'd change
// counter that every process checks without a system call, the event log and input queues.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::sim {

class SharedStore {
 public:
  // Opens (creating the directory and files as needed). Null with a sentence on failure.
  static std::unique_ptr<SharedStore> open(const std::string& directory, std::string* error);
  ~SharedStore();

  // The change counter; 0 until a world was written.
  std::uint64_t generation() const;
  void lockShared();
  void lockExclusive();
  void unlock();

  std::optional<std::string> readWorld() const;
  // Writes world.json atomically and bumps the counter (exclusive lock held).
  bool writeWorld(std::string_view json);

  void appendEvent(std::string_view jsonLine);
  std::vector<std::string> readEvents() const;
  void clearEvents();
  void appendInput(std::int32_t pid, std::string_view line);
  std::vector<std::string> readInput(std::int32_t pid, std::uint64_t& offset) const;
  const std::string& directory() const { return dir_; }

 private:
  SharedStore() = default;
  std::string dir_;
  int lockFd_ = -1;
  int genFd_ = -1;
  void* genMap_ = nullptr;
};

}  // namespace platform::sim
