#include "overlay/poller.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <filesystem>
#include <thread>

#include "base/text.h"
#include "overlay/cursor/cells.h"
#include "overlay/cursor/render_state.h"
#include "platform/appkit/DirectoryWatch.h"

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

std::optional<pid_t> ParentWatch::process_to_wait_on() const {
  if (watched_) return watched_;
  if (start_parent_ != 1) return start_parent_;
  return std::nullopt;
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
    stamp = Stamp{
        static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
    if (unchanged_since_ && *unchanged_since_ == *stamp) return std::nullopt;
  }
  unchanged_since_.reset();
  const auto settled = [&] {
    using namespace std::chrono;
    // The last change lies more than 0.1 s before now; compared as (seconds, nanoseconds),
    // since now lies within what a time point holds and the file's time may not.
    const std::int64_t ago_ns =
        duration_cast<nanoseconds>(now_wall.time_since_epoch() - milliseconds(100)).count();
    std::int64_t ago_s = ago_ns / 1'000'000'000, ago_rem = ago_ns % 1'000'000'000;
    if (ago_rem < 0) {
      ago_rem += 1'000'000'000;
      --ago_s;
    }
    return stamp &&
           (stamp->ctime_s < ago_s || (stamp->ctime_s == ago_s && stamp->ctime_ns < ago_rem));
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

struct PassWaiter::Directory {
  std::string path;
  platform::appkit::DirectoryWatch watch;
  std::vector<std::string> names;  // of the command files in it
};

PassWaiter::PassWaiter(const CursorLinkPaths& paths, std::optional<pid_t> process) {
  // What makes a file read differently: new bytes (renamed over it, or written in place and
  // closed), or a new time, owner or mode. Single writes are not heard: a record is whole
  // only once its writer is done. The directory going away ends the watch.
  constexpr std::uint32_t kChanges =
      IN_CLOSE_WRITE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
  for (const std::string* file : {&paths.command_file, &paths.window_file}) {
    const std::filesystem::path path(*file);
    std::string directory = path.parent_path().string();
    if (directory.empty()) directory = ".";
    auto it = std::find_if(directories_.begin(), directories_.end(),
                           [&](const auto& d) { return d->path == directory; });
    if (it == directories_.end()) {
      auto d = std::make_unique<Directory>();
      d->path = directory;
      d->watch.open(directory, kChanges);
      if (d->watch.fd() < 0) period_only_ = true;
      it = directories_.insert(directories_.end(), std::move(d));
    }
    (*it)->names.push_back(path.filename().string());
  }
  if (process) {
    process_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, *process, 0));
    // Gone already, or no way to hear of its end: the passes watch it every period.
    if (process_fd_ < 0) period_only_ = true;
  }
}

PassWaiter::~PassWaiter() {
  if (process_fd_ >= 0) ::close(process_fd_);
}

PassWaiter::Wake PassWaiter::wait(std::chrono::milliseconds timeout) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + timeout;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    for (const auto& d : directories_) fds.push_back({d->watch.fd(), POLLIN, 0});
    if (process_fd_ >= 0) fds.push_back({process_fd_, POLLIN, 0});
    const auto left = std::max(Steady::duration::zero(), deadline - Steady::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    const timespec ts{static_cast<time_t>(ns / 1'000'000'000),
                      static_cast<long>(ns % 1'000'000'000)};
    if (::ppoll(fds.data(), fds.size(), &ts, nullptr) <= 0) return Wake::kTimeout;

    if (process_fd_ >= 0 && fds.back().revents != 0) {
      // Ended, but perhaps not yet collected: from now on the parent watch is asked every
      // period, as it answers "still there" until then.
      ::close(process_fd_);
      process_fd_ = -1;
      period_only_ = true;
      return Wake::kProcess;
    }
    bool ours = false;
    for (std::size_t i = 0; i < directories_.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Directory& d = *directories_[i];
      const bool readable = d.watch.readNotices([&](const inotify_event& e) {
        if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) period_only_ = true;
        // An overflow lost notices, any of which may have been about our files.
        if ((e.mask & IN_Q_OVERFLOW) ||
            (e.len > 0 && std::find(d.names.begin(), d.names.end(), e.name) != d.names.end())) {
          ours = true;
        }
      });
      if (!readable) period_only_ = true;
    }
    if (ours || period_only_) return Wake::kFiles;
    // Only other files of the directory changed. A busy directory (/tmp) must cost no more
    // than passing every period would: look again a period later at the soonest.
    const auto pause = std::min<Steady::duration>(kPeriod, deadline - Steady::now());
    if (pause > Steady::duration::zero()) std::this_thread::sleep_for(pause);
  }
}

void run(const CursorLinkPaths& paths, ParentWatch watch, Services services) {
  // Made before the first pass, so that nothing written after that pass goes unnoticed.
  PassWaiter waiter(paths, watch.process_to_wait_on());
  Poller poller(paths, std::move(watch),
                [&cells = services.cells](const VirtualCursorCommand& r) { dispatch(cells, r); });
  while (true) {
    // The files' ages are measured against their real modification times.
    if (poller.pass(std::chrono::system_clock::now())) {
      // At once and without clean-up: the windows vanish with the process.
      ::_exit(0);
    }
    if (waiter.waits_for_notices()) {
      waiter.wait(kLongestSleep);
    } else {
      services.clock.sleepFor(kPeriod);
    }
  }
}

}  // namespace overlay::poller
