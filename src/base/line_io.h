// Line framing over file descriptors. Protocol code never touches the streams directly.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Ignores SIGPIPE for the whole process, so a closed reader gives EPIPE instead of a kill.
void ignoreSigpipe();

// Frames a file descriptor by line feeds (not by reads). Use from one thread.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t maxLineBytes = 64 * 1024 * 1024);
  // The next line without its line feed (a trailing CR is kept); no value at end of input.
  // A final line without line feed is returned too. Retries on EINTR; a read error ends
  // the input like end of file. A line longer than maxLineBytes is skipped whole (its bytes
  // are dropped up to and including its line feed) so one runaway line cannot exhaust memory.
  std::optional<std::string> readLine();

 private:
  int fd_;
  std::size_t maxLineBytes_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool discarding_ = false;  // inside an over-long line
  bool eof_ = false;
};

// Writes whole lines, each in one call under a lock, never buffered. Safe from any thread.
class LineWriter {
 public:
  // Also ignores SIGPIPE (see ignoreSigpipe), so a vanished reader is a false return.
  explicit LineWriter(int fd);
  // Appends the line feed. False when the descriptor failed (for example EPIPE).
  bool writeLine(std::string_view line);

 private:
  int fd_;
  std::mutex mutex_;
};

}  // namespace base
