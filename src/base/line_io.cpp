#include "base/line_io.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace base {

void ignoreSigpipe() {
  std::signal(SIGPIPE, SIG_IGN);
}

LineReader::LineReader(int fd, std::size_t maxLineBytes)
    : fd_(fd), maxLineBytes_(maxLineBytes == 0 ? 1 : maxLineBytes) {}

std::optional<std::string> LineReader::readLine() {
  for (;;) {
    std::size_t lf = buffer_.find('\n', start_ + scanned_);
    if (lf != std::string::npos) {
      const bool skip = discarding_ || lf - start_ > maxLineBytes_;
      std::string line = buffer_.substr(start_, lf - start_);
      start_ = lf + 1;
      scanned_ = 0;
      discarding_ = false;
      if (!skip) return line;
      continue;
    }
    scanned_ = buffer_.size() - start_;
    if (scanned_ > maxLineBytes_) {
      // Over-long: drop what we have and keep dropping until its line feed.
      discarding_ = true;
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
    }
    if (eof_) {
      if (start_ < buffer_.size() && !discarding_) {
        std::string line = buffer_.substr(start_);
        buffer_.clear();
        start_ = 0;
        scanned_ = 0;
        return line;
      }
      buffer_.clear();
      start_ = 0;
      scanned_ = 0;
      return std::nullopt;
    }
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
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

LineWriter::LineWriter(int fd) : fd_(fd) {
  ignoreSigpipe();
}

bool LineWriter::writeLine(std::string_view line) {
  std::string data;
  data.reserve(line.size() + 1);
  data.append(line);
  data.push_back('\n');
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace base
