#include "overlay/poller.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>

#include "base/text.h"
#include "overlay/cursor/cells.h"
#include "overlay/cursor/render_state.h"

namespace overlay::poller {
namespace {

namespace cur = overlay::cursor;

// The window highlight's colour: red 57, green 221, blue 254, opaque.
constexpr cur::Colour kWindowHighlightColour = 0xFFFEDD39;
// A highlight a few desktops wide is as large as any real window gets.
constexpr double kSizeLimit = 4 * cur::kCoordinateLimit;

double clampCoordinate(double v) {
  return std::clamp(v, -cur::kCoordinateLimit, cur::kCoordinateLimit);
}
double clampSize(double v) {
  return std::clamp(v, -kSizeLimit, kSizeLimit);
}

void moveTo(cur::Cells& cells, double x, double y) {
  cur::send_command_default(
      cells, cur::MoveTo{clampCoordinate(x), clampCoordinate(y), cur::kRestingHeading});
}
void click(cur::Cells& cells, double x, double y) {
  cur::send_command_default(cells, cur::Click{clampCoordinate(x), clampCoordinate(y)});
}

}  // namespace

void dispatch(cur::Cells& cells, const VirtualCursorCommand& r) {
  if (r.kind == "drag") {
    if (r.fromX && r.fromY) moveTo(cells, *r.fromX, *r.fromY);
    if (r.toX && r.toY) {
      moveTo(cells, *r.toX, *r.toY);
      click(cells, *r.toX, *r.toY);
    }
  } else if (r.kind == "click") {
    if (r.x && r.y) {
      moveTo(cells, *r.x, *r.y);
      click(cells, *r.x, *r.y);
    }
  } else if (r.kind == "scroll" || r.kind == "keyboard") {
    // (0, 0) is how an action without a place on the screen arrives: it moves nothing.
    if (r.x && r.y && !(*r.x == 0 && *r.y == 0)) moveTo(cells, *r.x, *r.y);
  } else if (r.kind == "window") {
    if (r.x && r.y && r.w && r.h) {
      cur::send_command_default(
          cells, cur::FocusRect{true, clampCoordinate(*r.x), clampCoordinate(*r.y), clampSize(*r.w),
                                clampSize(*r.h), kWindowHighlightColour});
      // After the highlight: FocusRect ends tracking, PinAbove starts it again.
      if (r.windowID && *r.windowID != 0) {
        cur::send_command_default(cells, cur::PinAbove{*r.windowID});
      }
    }
  }
}

std::optional<pid_t> parse_parent_pid(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view raw(value);
  if (!base::text::isValidUtf8(raw)) return std::nullopt;
  const std::string trimmed = base::text::trimWhitespaceAndNewlines(raw);
  std::string_view digits = trimmed;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::int64_t magnitude = 0;
  for (char c : digits) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > std::int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  const std::int64_t v = negative ? -magnitude : magnitude;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  // kill(0, 0) and kill(-n, 0) address process groups, which would keep the overlay alive
  // after its parent has gone; such a value names no parent.
  if (v <= 0) return std::nullopt;
  return static_cast<pid_t>(v);
}

ParentWatch::ParentWatch(std::optional<pid_t> watched, System system)
    : watched_(watched), system_(std::move(system)), start_parent_(system_.parent_pid()) {}

ParentWatch ParentWatch::of_this_process(std::optional<pid_t> watched) {
  System system{[](pid_t pid) { return ::kill(pid, 0) == 0 ? 0 : errno; },
                [] { return ::getppid(); }};
  return ParentWatch(watched, std::move(system));
}

bool ParentWatch::parent_gone() const {
  if (watched_) {
    const int error = system_.signal_zero(*watched_);
    // EPERM: the process is there, under another user.
    return error != 0 && error != EPERM;
  }
  // Without a usable pid: gone once the overlay has been handed to init, unless init was
  // its parent from the start.
  return start_parent_ != 1 && system_.parent_pid() == 1;
}

std::optional<FileContents> read_command_file(const std::string& path) {
  // No link is followed and no FIFO or device can block the poller: /tmp is shared with
  // every other user, who may plant anything under this name.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return std::nullopt;

  FileContents out;
  char buf[4096];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<std::size_t>(n));
    // The file may have grown since fstat.
    if (out.bytes.size() > kMaxFileBytes) return std::nullopt;
  }
  // Seconds beyond what a time point holds cannot be represented: such a file counts as fresh.
  using namespace std::chrono;
  constexpr std::int64_t kMaxSeconds =
      duration_cast<seconds>(system_clock::duration::max()).count() - 1;
  if (st.st_mtim.tv_sec > -kMaxSeconds && st.st_mtim.tv_sec < kMaxSeconds) {
    out.modified = system_clock::time_point(duration_cast<system_clock::duration>(
        seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  }
  return out;
}

std::optional<VirtualCursorCommand> CommandFile::poll(
    std::chrono::system_clock::time_point now_wall) {
  // A file that has not changed since a read that gave nothing new gives nothing new again;
  // one status call instead of four file calls keeps the 15 ms passes cheap. File times tick
  // coarsely, so only a file whose last change lies well before that read counts as
  // unchanged: anything written after the read carries a later time.
  struct stat st {};
  std::optional<Stamp> stamp;
  if (::lstat(path_.c_str(), &st) == 0) {
    stamp = Stamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                  static_cast<std::int64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
    if (unchanged_since_ && *unchanged_since_ == *stamp) return std::nullopt;
  }
  unchanged_since_.reset();
  const auto settled = [&] {
    using namespace std::chrono;
    constexpr std::int64_t kSettledNs = 100'000'000;
    const std::int64_t now_ns = duration_cast<nanoseconds>(now_wall.time_since_epoch()).count();
    return stamp && now_ns - stamp->ctime_ns > kSettledNs;
  };
  auto contents = read_command_file(path_);
  if (!contents) return std::nullopt;
  auto record = read_record(contents->bytes);
  if (!record) {
    if (settled()) unchanged_since_ = stamp;
    return std::nullopt;  // half a record: read again once it changes
  }
  if (settled()) unchanged_since_ = stamp;
  if (last_seen_ && *last_seen_ == record->id) return std::nullopt;
  // Remembered before the age test, so an old record is not looked at again either.
  last_seen_ = record->id;
  if (contents->modified && *contents->modified <= now_wall &&
      now_wall - *contents->modified > kAgeLimit) {
    return std::nullopt;
  }
  return record;
}

Poller::Poller(const CursorLinkPaths& paths, ParentWatch watch,
               std::function<void(const VirtualCursorCommand&)> take)
    : watch_(std::move(watch)),
      command_(paths.command_file),
      window_(paths.window_file),
      take_(std::move(take)) {}

bool Poller::pass(std::chrono::system_clock::time_point now_wall) {
  if (watch_.parent_gone()) return true;
  if (auto r = command_.poll(now_wall)) take_(*r);
  if (auto r = window_.poll(now_wall)) take_(*r);
  return false;
}

void run(const CursorLinkPaths& paths, ParentWatch watch, Services services) {
  Poller poller(paths, std::move(watch),
                [&cells = services.cells](const VirtualCursorCommand& r) { dispatch(cells, r); });
  while (true) {
    // The files' ages are measured against their real modification times.
    if (poller.pass(std::chrono::system_clock::now())) {
      // At once and without clean-up: the windows vanish with the process.
      ::_exit(0);
    }
    services.clock.sleepFor(kPeriod);
  }
}

}  // namespace overlay::poller
