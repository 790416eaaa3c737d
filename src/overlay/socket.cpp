#include "overlay/socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/line_io.h"
#include "base/text.h"
#include "overlay/cursor/cells.h"
#include "overlay/poller.h"
#include "overlay/render_loop.h"

namespace overlay::socket {
namespace {

namespace cur = overlay::cursor;

constexpr const char* kDefaultKey = "default";
// After a failure that would repeat at once (no descriptors, no memory for a thread), the
// accept loop pauses instead of spinning.
constexpr std::chrono::milliseconds kBackoff{100};

double bounded(double v) {
  return std::clamp(v, -cur::kCoordinateLimit, cur::kCoordinateLimit);
}

void glide(Services services, double x, double y) {
  animate_cursor_to_blocking(services, kDefaultKey, bounded(x), bounded(y));
}

// A longer line ends the connection, and a line the client did not finish is not a record.
base::LineFraming connection_framing() {
  base::LineFraming framing;
  framing.maxLineBytes = kMaxLineBytes;
  framing.overlong = base::LineFraming::Overlong::kEndInput;
  framing.unfinished = base::LineFraming::UnfinishedLine::kDrop;
  return framing;
}

}  // namespace

void act_on_record(Services services, const VirtualCursorCommand& r) {
  cur::Cells& cells = services.cells;
  if (r.kind == "click") {
    if (r.x && r.y) {
      glide(services, *r.x, *r.y);
      cur::send_command_default(cells, cur::Click{bounded(*r.x), bounded(*r.y)});
    }
  } else if (r.kind == "drag") {
    if (r.fromX && r.fromY) glide(services, *r.fromX, *r.fromY);
    // Tested whether or not the start point was given; neither step is waited for.
    if (r.toX && r.toY) {
      cur::send_command_default(
          cells, cur::MoveTo{bounded(*r.toX), bounded(*r.toY), cur::kRestingHeading});
      cur::send_command_default(cells, cur::Click{bounded(*r.toX), bounded(*r.toY)});
    }
  } else if (r.kind == "scroll" || r.kind == "keyboard") {
    if (r.x && r.y && !(*r.x == 0 && *r.y == 0)) glide(services, *r.x, *r.y);
  } else {
    poller::dispatch(cells, r);
  }
}

void handle_connection(int fd, const std::function<void(const VirtualCursorCommand&)>& act) {
  {
    base::LineChannel channel(fd, connection_framing());
    while (const std::optional<std::string> line = channel.readLine()) {
      std::string text;
      if (base::text::isValidUtf8(*line)) text = base::text::trimWhitespaceAndNewlines(*line);
      if (text.empty()) continue;
      auto record = read_record(text);
      if (!record) continue;
      act(*record);
      // The reply comes with its line feed; the channel adds its own.
      std::string reply = reply_line(record->id);
      if (!reply.empty() && reply.back() == '\n') reply.pop_back();
      if (!channel.writeLine(reply)) break;
    }
  }
  ::close(fd);
}

int listen_at(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run is in the way of the bind; failing to remove it is
  // noticed by the bind.
  ::unlink(path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  return cred.uid == ::geteuid();
}

void accept_loop(int listen_fd, Services services) {
  while (true) {
    const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        services.clock.sleepFor(kBackoff);
      }
      continue;
    }
    // Anyone on the machine can reach a socket in /tmp; only our own user may move the cursor.
    if (!peer_is_own_user(fd)) {
      ::close(fd);
      continue;
    }
    try {
      std::thread([fd, services] {
        handle_connection(
            fd, [services](const VirtualCursorCommand& r) { act_on_record(services, r); });
      }).detach();
    } catch (const std::system_error& e) {
      // This connection is lost, not the server: later connections may find resources again.
      std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
      ::close(fd);
      services.clock.sleepFor(kBackoff);
    }
  }
}

void run(const CursorLinkPaths& paths, Services services) {
  const int fd = listen_at(paths.socket);
  if (fd < 0) return;
  accept_loop(fd, services);
}

}  // namespace overlay::socket
