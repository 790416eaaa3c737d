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
  // Opens (creating the directory, mode 0700, and its files as needed). Null with a sentence
  // on failure, and for a directory that is not this user's own or that others may write.
  static std::unique_ptr<SharedStore> open(const std::string& directory, std::string* error);
  ~SharedStore();

  // The change counter; 0 until a world was written.
  std::uint64_t generation() const;
  void lockShared();
  void lockExclusive();
  void unlock();

  std::optional<std::string> readWorld() const;
  // Writes world.json atomically and bumps the counter (exclusive lock held). Its journal is
  // then empty: write `journal` (from newJournalId()) into the world first.
  bool writeWorld(std::string_view json, std::uint64_t journal = 0);
  static std::uint64_t newJournalId();

  // The journal: records of changes laid over world.json since it was last written whole, one
  // line each, with a checksum. A torn or damaged tail (a writer that died half-way) ends it.
  struct JournalRead {
    std::uint64_t id = 0;    // the world it belongs to (0: none, or unreadable)
    std::uint64_t end = 0;   // just past the last intact record
    bool fromStart = false;  // not the journal asked for: read from its first record
    std::vector<std::string> records;
    std::vector<std::uint64_t> starts;  // where each record starts
  };
  // The records from `offset` on when the journal is still `id`'s; else all of them. A journal
  // that is missing or no regular file is none: read the world file as it is.
  JournalRead readJournal(std::uint64_t id, std::uint64_t offset) const;
  // Appends one record at `end` (cutting off whatever lies beyond it), advances `end` and bumps
  // the counter; false when the journal is not `id`'s or cannot be written (exclusive lock held).
  bool appendJournal(std::uint64_t id, std::string_view record, std::uint64_t& end);

  void appendEvent(std::string_view jsonLine);
  std::vector<std::string> readEvents() const;
  void clearEvents();
  // Input queues, one per launch of a window program: the program makes its own afresh
  // (createInput) and removes it when it ends; lines go only into a queue that exists. The
  // reader takes the lines after `offset` and advances it; a queue read to its end that has
  // grown long is emptied, `offset` going back to 0.
  bool createInput(std::int32_t pid);
  void removeInput(std::int32_t pid);
  void appendInput(std::int32_t pid, std::string_view line);
  std::vector<std::string> readInput(std::int32_t pid, std::uint64_t& offset) const;
  std::string inputPath(std::int32_t pid) const;

  // Notice files (notices/<name>): written to whenever what they are named after changes, so
  // that a process can sleep on a watch of one instead of looking at the desktop.
  std::string noticePath(std::string_view name) const;
  void raiseNotice(std::string_view name);
  const std::string& directory() const { return dir_; }

 private:
  SharedStore() = default;
  std::string dir_;
  int lockFd_ = -1;
  int genFd_ = -1;
  void* genMap_ = nullptr;
};

}  // namespace platform::sim
