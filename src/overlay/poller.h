// The poller thread: ends the overlay when the program that started it has gone, and takes the
// records that tandrel leaves in the two command files when it cannot reach the socket.
//
// Threading: run() is the body of one thread. dispatch() may be called from any thread; it
// keeps no state and never waits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/paths.h"
#include "overlay/record.h"
#include "overlay/services.h"

namespace overlay::poller {

inline constexpr std::chrono::milliseconds kPeriod{15};
// A file older than this is left alone: tandrel has long stopped waiting for it.
inline constexpr std::chrono::seconds kAgeLimit{2};
// Command files are a single compact record; anything larger is not one of ours.
inline constexpr std::size_t kMaxFileBytes = 64 * 1024;

// Sends the cursor commands a record's kind calls for, for the instance "default", without
// waiting. Coordinates are kept inside the range the cursor model works in.
void dispatch(cursor::Cells& cells, const VirtualCursorCommand& record);

// The watched process named by NEROLET_OVERLAY_PARENT_PID: a signed 32-bit decimal integer,
// optionally signed, with white space around it. Zero or a negative value names no process
// (signal 0 to it would address a process group), so it counts as no value.
std::optional<pid_t> parse_parent_pid(const char* value);

// Whether the program that started the overlay is still there.
class ParentWatch {
 public:
  struct System {
    // kill(pid, 0) == 0, or errno of the failure.
    std::function<int(pid_t)> signal_zero;
    std::function<pid_t()> parent_pid;
  };
  // Notes the start parent (system.parent_pid()) now.
  ParentWatch(std::optional<pid_t> watched, System system);
  // Watches through this process's own kill and getppid.
  static ParentWatch of_this_process(std::optional<pid_t> watched);

  bool parent_gone() const;

  // The process whose end makes parent_gone() worth asking: the watched one, or the start
  // parent when there is none (and the start parent is not init).
  std::optional<pid_t> process_to_wait_on() const;

 private:
  std::optional<pid_t> watched_;
  System system_;
  pid_t start_parent_;
};

// One command file and the id last read from it.
class CommandFile {
 public:
  explicit CommandFile(std::string path) : path_(std::move(path)) {}

  // Reads the file once. Answers the record when it is new (its id differs from the last one
  // read) and its modification time is at most the age limit before `now_wall` (or cannot be
  // read, or lies in the future). The file is taken only when it is a regular file of our own
  // user, opened without following a link or blocking, of bounded size.
  std::optional<VirtualCursorCommand> poll(std::chrono::system_clock::time_point now_wall);

  const std::optional<std::string>& last_seen_id() const { return last_seen_; }

 private:
  // What identifies one state of the file: reading it again while all of this is unchanged
  // gives the same bytes, which gave nothing new last time.
  struct Stamp {
    std::uint64_t device = 0, inode = 0;
    std::int64_t size = 0;
    // Seconds and nanoseconds apart: a time far from now has no 64-bit count of nanoseconds.
    std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::string path_;
  std::optional<std::string> last_seen_;
  std::optional<Stamp> unchanged_since_;
};

// Reads the whole of a command file when it may be trusted; nothing otherwise. Also gives the
// file's modification time when it can be read.
struct FileContents {
  std::string bytes;
  std::optional<std::chrono::system_clock::time_point> modified;
};
std::optional<FileContents> read_command_file(const std::string& path);

// One pass: the parent watch (true: the parent has gone), then both files.
class Poller {
 public:
  Poller(const CursorLinkPaths& paths, ParentWatch watch,
         std::function<void(const VirtualCursorCommand&)> take);
  bool pass(std::chrono::system_clock::time_point now_wall);

 private:
  ParentWatch watch_;
  CommandFile command_;
  CommandFile window_;
  std::function<void(const VirtualCursorCommand&)> take_;
};

// Sleeps between passes until a pass may find something new: a change to one of the command
// files, or the end of the watched process. A file that exists is watched itself, so that the
// other files of its directory (/tmp, busy with everybody's files) cost nothing; its directory
// is watched for the file's name appearing only while the file is missing. Where the system
// cannot say, and once that process has ended (it may linger unreaped, still answering the
// parent watch), the poller goes back to passing every period.
class PassWaiter {
 public:
  enum class Wake { kFiles, kProcess, kTimeout };

  PassWaiter(const CursorLinkPaths& paths, std::optional<pid_t> process);
  ~PassWaiter();
  PassWaiter(const PassWaiter&) = delete;
  PassWaiter& operator=(const PassWaiter&) = delete;

  // False: the next pass is due one period after the last.
  bool waits_for_notices() const { return !period_only_; }
  // Sleeps until a notice, without a time limit. The watches are set up again before it
  // returns, so that a pass after it sees every change it was not woken for.
  Wake wait();
  // The same, or until `timeout`; a zero timeout only looks.
  Wake wait(std::chrono::milliseconds timeout);

  // Whether each file (command file, window file) is watched itself: it existed when the
  // watches were last set up. Exposed for tests.
  std::vector<bool> files_watched() const;
  // Notices read that were about none of our files. Exposed for tests.
  std::uint64_t stray_notices() const { return stray_notices_; }

 private:
  struct File {
    std::string path, name;
    std::size_t directory = 0;
    int wd = -1;          // of the file itself; -1 while it is missing or cannot be watched
    bool missing = true;  // false: it exists but cannot be watched (its changes come by name)
  };
  struct Directory {
    std::string path;
    int wd = -1;
    std::uint32_t mask = 0;
  };
  Wake wait_until(std::optional<std::chrono::steady_clock::time_point> deadline);
  // (Re)watches the files that exist and narrows each directory's watch to what the files
  // without a watch of their own need.
  void arm();
  std::uint32_t directory_mask(std::size_t directory) const;
  bool set_directory_mask(Directory& d, std::uint32_t mask);

  int inotify_fd_ = -1;
  std::vector<File> files_;
  std::vector<Directory> directories_;
  int process_fd_ = -1;
  bool period_only_ = false;
  // The last wake that was about none of our files, to keep a busy directory cheap.
  std::optional<std::chrono::steady_clock::time_point> last_stray_;
  std::uint64_t stray_notices_ = 0;
};

// The thread body: passes when the PassWaiter wakes it (or every 15 ms of the clock where it
// cannot), sending what the files hold to the cells; ends the process with status 0 once the
// parent has gone.
[[noreturn]] void run(const CursorLinkPaths& paths, ParentWatch watch, Services services);

}  // namespace overlay::poller
