/*
 * Turns a byte stream into lines and writes lines back out. The reader keeps one buffer across
 * calls: it first looks for a line feed among bytes not yet searched, then applies the length
 * limit, then handles end of input, and only after that reads more. That order hands out lines
 * already buffered before the end is reported. The writer shares nothing with the reader and
 * serializes its callers with a mutex.
 */
#include "base/line_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "base/write_all.h"

namespace base {

void ignoreSigpipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

namespace {
LineFraming withLimit(std::size_t maxLineBytes) {
  LineFraming framing;
  framing.maxLineBytes = maxLineBytes;
  return framing;
}
}  // namespace

LineReader::LineReader(int fd, std::size_t maxLineBytes)
    : LineReader(fd, withLimit(maxLineBytes)) {}

LineReader::LineReader(int fd, LineFraming framing) : fd_(fd), framing_(framing) {
  // A limit of 0 is raised to 1, so a one-byte line still passes.
  if (framing_.maxLineBytes == 0) framing_.maxLineBytes = 1;
}

std::optional<std::string> LineReader::readLine() {
  const bool endAtOverlong = framing_.overlong == LineFraming::Overlong::kEndInput;
  const bool reportOverlong = framing_.overlong == LineFraming::Overlong::kReport;
  lastOverlong_ = false;
  auto end = [this]() -> std::optional<std::string> {
    buffer_.clear();
    start_ = 0;
    scanned_ = 0;
    discarding_ = false;
    eof_ = true;
    return std::nullopt;
  };
  for (;;) {
    std::size_t lf = buffer_.find('\n', start_ + scanned_);
    if (lf != std::string::npos) {
      const bool overlong = lf - start_ > framing_.maxLineBytes;
      if (overlong && endAtOverlong) return end();
      const bool skip = discarding_ || overlong;
      std::string line = buffer_.substr(start_, lf - start_);
      start_ = lf + 1;
      scanned_ = 0;
      discarding_ = false;
      if (!skip) return line;
      if (reportOverlong) {
        lastOverlong_ = true;
        return std::string();
      }
      continue;
    }
    // Relative to start_, so the next search covers new bytes only. With a limit of 4, "abcde"
    // without a line feed gives 5 and is already over-long.
    scanned_ = buffer_.size() - start_;
    if (scanned_ > framing_.maxLineBytes) {
      if (endAtOverlong) return end();
      // Over-long: drop what we have and keep dropping until its line feed.
      discarding_ = true;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
    }
    if (eof_) {
      if (start_ < buffer_.size() && !discarding_ &&
          framing_.unfinished == LineFraming::UnfinishedLine::kDeliver) {
        std::string line = buffer_.substr(start_);
        buffer_.clear();
        start_ = 0;
        scanned_ = 0;
        return line;
      }
      // An over-long line cut off by the end of input is still reported once; with discarding_
      // cleared, the next call returns no value.
      const bool reportUnfinished = discarding_ && reportOverlong &&
                                    framing_.unfinished == LineFraming::UnfinishedLine::kDeliver;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
      discarding_ = false;
      if (reportUnfinished) {
        lastOverlong_ = true;
        return std::string();
      }
      return std::nullopt;
    }
    // Returned lines are erased only before a read, so many short lines in one chunk cost a single
    // move.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    if (stopFd_ >= 0) {
      pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        eof_ = true;
        continue;
      }
      // The stop descriptor wins even when input is ready too, and end() drops a partial line
      // whatever the framing says.
      if (watched[1].revents != 0) return end();
    }
    char chunk[65536];
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      eof_ = true;
      continue;
    }
    if (n == 0) {
      eof_ = true;
      continue;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

bool LineReader::waitForInput(int timeoutMs) {
  if (eof_ || buffer_.find('\n', start_ + scanned_) != std::string::npos) return true;
  pollfd watched[2] = {{fd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched, stopFd_ >= 0 ? 2 : 1, timeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    // A poll failure also counts as ready, because readLine then meets it and ends the input.
    return ready != 0;
  }
}

LineWriter::LineWriter(int fd) : fd_(fd) {
  ignoreSigpipe();
}

bool LineWriter::writeLine(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data.push_back('\n');
  // The line and its feed are joined before locking, so the lock covers just the write and lines
  // from different threads cannot interleave.
  std::lock_guard<std::mutex> lock(mutex_);
  return writeAll(fd_, data);
}

}  // namespace base
