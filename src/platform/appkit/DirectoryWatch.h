// A watch on one directory (inotify) that a run-loop source sleeps on: its descriptor becomes
// readable when something is written, made or renamed into the directory.
#pragma once

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

namespace platform::appkit {

// Reads what is pending on the inotify descriptor `fd` (non-blocking) and hands each notice to
// `notice`: its watch, its mask, and in `name` the entry it is about. False when the descriptor
// could not be read, so that its owner no longer relies on it.
template <class Notice>
bool readInotifyNotices(int fd, Notice&& notice) {
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        notice(*e);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

class DirectoryWatch {
 public:
  DirectoryWatch() = default;
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;
  ~DirectoryWatch() { close(); }

  // Watches `directory` for `events`; without a watch to be had, fd() stays -1 and the owner
  // looks on every pass instead.
  void open(const std::string& directory, std::uint32_t events) {
    close();
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    if (::inotify_add_watch(fd_, directory.c_str(), events) < 0) close();
    static std::atomic<std::uint64_t> opened{0};
    serial_ = ++opened;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }
  // Different for each watch opened in the process, whatever number its descriptor got.
  std::uint64_t serial() const { return serial_; }

  // Reads the pending notices; true when there were any, or when the watch overflowed or
  // broke, so that nothing waiting is left unread.
  bool drain() {
    bool any = false;
    const bool readable = readNotices([&](const inotify_event&) { any = true; });
    return any || !readable;
  }

  // Reads the pending notices and hands each to `notice` (its mask, and in `name` the entry it
  // is about); false when the watch could not be read.
  template <class Notice>
  bool readNotices(Notice&& notice) {
    return readInotifyNotices(fd_, std::forward<Notice>(notice));
  }

 private:
  int fd_ = -1;
  std::uint64_t serial_ = 0;
};

}  // namespace platform::appkit
