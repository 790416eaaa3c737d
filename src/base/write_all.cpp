#include "base/write_all.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace base {

namespace {

// One gathered write of at most IOV_MAX pieces. Sockets go through sendmsg with MSG_NOSIGNAL,
// so a vanished peer is an error rather than a signal; `socket` turns false for good when the
// descriptor turns out not to be one.
ssize_t writeSome(int fd, iovec* parts, int count, bool& socket) {
  if (socket) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0 || errno != ENOTSOCK) return n;
    socket = false;
  }
  return ::writev(fd, parts, count);
}

// Writes the parts in order, advancing through them as they are written (they are changed).
bool writeParts(int fd, std::span<iovec> parts) {
  bool socket = true;
  std::size_t next = 0;
  while (next < parts.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
    const ssize_t written = writeSome(fd, &parts[next], count, socket);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Nothing written for a non-empty request would repeat for ever.
    if (written == 0) return false;
    auto left = static_cast<std::size_t>(written);
    while (next < parts.size() && left >= parts[next].iov_len) {
      left -= parts[next].iov_len;
      ++next;
    }
    if (left > 0) {
      parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + left;
      parts[next].iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool writeAll(int fd, std::span<const std::string_view> pieces) {
  std::vector<iovec> parts;
  parts.reserve(pieces.size());
  for (std::string_view piece : pieces) {
    if (!piece.empty()) parts.push_back({const_cast<char*>(piece.data()), piece.size()});
  }
  return writeParts(fd, parts);
}

bool writeAll(int fd, std::string_view bytes) {
  if (bytes.empty()) return true;
  iovec part{const_cast<char*>(bytes.data()), bytes.size()};
  return writeParts(fd, std::span<iovec>(&part, 1));
}

}  // namespace base
