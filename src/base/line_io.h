// Line framing over file descriptors. Protocol code never touches the streams directly.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// Ignores SIGPIPE for the whole process, so a closed reader gives EPIPE instead of a kill.
void ignoreSigpipe();

// How a reader treats the two irregular lines a peer can send.
struct LineFraming {
  // A line (without its line feed) longer than this is over-long.
  std::size_t maxLineBytes = 64 * 1024 * 1024;
  enum class Overlong {
    kSkip,      // its bytes are dropped up to and including its line feed; reading goes on
    kEndInput,  // the input ends there, as at end of file (the peer is not one of ours)
    kReport,    // dropped as kSkip, but answered once as an empty line whose lastLineOverlong()
                // is true, so that a peer waiting for an answer to it can be told
  };
  Overlong overlong = Overlong::kSkip;
  enum class UnfinishedLine {
    kDeliver,  // a final line without line feed is returned at end of input
    kDrop,     // only lines ended by a line feed count
  };
  UnfinishedLine unfinished = UnfinishedLine::kDeliver;
};

// Frames a file descriptor by line feeds (not by reads). Use from one thread.
class LineReader {
 public:
  explicit LineReader(int fd, std::size_t maxLineBytes = LineFraming{}.maxLineBytes);
  LineReader(int fd, LineFraming framing);
  // The next line without its line feed (a trailing CR is kept); no value at end of input.
  // Retries on EINTR; a read error (a receive time-out included) ends the input like end of
  // file. Over-long and unfinished lines as the framing says; the default skips an over-long
  // line whole, so one runaway line cannot exhaust memory, and returns a final unfinished line.
  // Bytes read past a line feed are kept for the next call.
  std::optional<std::string> readLine();
  // True when the line readLine just returned stands for a dropped over-long line (kReport).
  bool lastLineOverlong() const { return lastOverlong_; }
  // Whether readLine has something to return within `timeoutMs` (negative: no limit): a whole
  // line already read, more input, its end, or a read error. False when the time ran out first.
  bool waitForInput(int timeoutMs);
  // From now on readLine also watches `fd` (a pipe's read end, say): once it is readable the
  // input ends there, as at end of file, even while the peer says nothing. Another thread stops
  // a reader blocked in readLine this way. -1 watches nothing again.
  void endInputWhenReadable(int fd) { stopFd_ = fd; }

 private:
  int fd_;
  LineFraming framing_;
  std::string buffer_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // bytes from start_ already known to hold no line feed
  bool discarding_ = false;  // inside an over-long line
  bool lastOverlong_ = false;
  bool eof_ = false;
  int stopFd_ = -1;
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

// Both directions of one line protocol: lines read from one descriptor (LineReader), lines
// written to the same or another one (LineWriter). The channel owns no descriptor.
// Threading: readLine from one thread at a time; writeLine from any thread.
class LineChannel {
 public:
  // A socket: reads and writes on `fd`.
  LineChannel(int fd, LineFraming framing) : LineChannel(fd, fd, framing) {}
  // Standard streams and pipes: reads `readFd`, writes `writeFd`.
  LineChannel(int readFd, int writeFd, LineFraming framing)
      : reader_(readFd, framing), writer_(writeFd) {}

  std::optional<std::string> readLine() { return reader_.readLine(); }
  bool writeLine(std::string_view line) { return writer_.writeLine(line); }

 private:
  LineReader reader_;
  LineWriter writer_;
};

}  // namespace base
