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

namespace {

// What makes an existing file read differently: new bytes (written in place, whether or not
// its writer has closed it yet), or a new time, owner or mode, or another file taking its
// name (the link count drops) or it going away.
constexpr std::uint32_t kFileChanges =
    IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// A directory is always watched for going away, which ends the watch.
constexpr std::uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A missing file appearing: made there, linked there or renamed there (tandrel's atomic
// replacement).
constexpr std::uint32_t kNameAppears = IN_CREATE | IN_MOVED_TO;
// An existing file that cannot be watched itself (no watches left, say) is heard of by name.
// Single writes are not heard this way: a record is whole only once its writer is done.
constexpr std::uint32_t kChangesByName = kNameAppears | IN_CLOSE_WRITE | IN_ATTRIB;

}  // namespace

PassWaiter::PassWaiter(const CursorLinkPaths& paths, std::optional<pid_t> process) {
  inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) period_only_ = true;
  for (const std::string* file : {&paths.command_file, &paths.window_file}) {
    const std::filesystem::path path(*file);
    std::string directory = path.parent_path().string();
    if (directory.empty()) directory = ".";
    auto it = std::find_if(directories_.begin(), directories_.end(),
                           [&](const Directory& d) { return d.path == directory; });
    if (it == directories_.end()) it = directories_.insert(directories_.end(), {directory});
    files_.push_back(
        {*file, path.filename().string(), static_cast<std::size_t>(it - directories_.begin())});
  }
  if (!period_only_) arm();
  if (process) {
    process_fd_ = static_cast<int>(::syscall(SYS_pidfd_open, *process, 0));
    // Gone already, or no way to hear of its end: the passes watch it every period.
    if (process_fd_ < 0) period_only_ = true;
  }
}

PassWaiter::~PassWaiter() {
  if (process_fd_ >= 0) ::close(process_fd_);
  if (inotify_fd_ >= 0) ::close(inotify_fd_);
}

std::vector<bool> PassWaiter::files_watched() const {
  std::vector<bool> out;
  for (const File& f : files_) out.push_back(f.wd >= 0);
  return out;
}

std::uint32_t PassWaiter::directory_mask(std::size_t directory) const {
  std::uint32_t mask = kDirectoryGone;
  for (const File& f : files_) {
    if (f.directory != directory || f.wd >= 0) continue;
    mask |= f.missing ? kNameAppears : kChangesByName;
  }
  return mask;
}

bool PassWaiter::set_directory_mask(Directory& d, std::uint32_t mask) {
  if (d.wd >= 0 && d.mask == mask) return true;
  // Replaces the directory's earlier mask: the watch stays the same one.
  const int wd = ::inotify_add_watch(inotify_fd_, d.path.c_str(), mask);
  if (wd < 0) {
    period_only_ = true;
    return false;
  }
  d.wd = wd;
  d.mask = mask;
  return true;
}

void PassWaiter::arm() {
  auto drop_file_watch = [&](File& f) {
    if (f.wd < 0) return;
    const int old = f.wd;
    f.wd = -1;
    // Both names may be links to one file, which has one watch.
    if (std::none_of(files_.begin(), files_.end(), [&](const File& o) { return o.wd == old; }))
      ::inotify_rm_watch(inotify_fd_, old);
  };
  // A file found missing is heard of only if its directory already listened for its name
  // when it was looked for; otherwise it is looked for again under the wider watch.
  bool heard = false;
  for (int round = 0; round < 3 && !heard; ++round) {
    for (std::size_t i = 0; i < directories_.size(); ++i) {
      Directory& d = directories_[i];
      if (!set_directory_mask(d, d.mask | directory_mask(i))) return;
    }
    heard = true;
    for (File& f : files_) {
      const int wd =
          ::inotify_add_watch(inotify_fd_, f.path.c_str(), IN_DONT_FOLLOW | kFileChanges);
      if (wd >= 0) {
        if (wd != f.wd) drop_file_watch(f);
        f.wd = wd;
        f.missing = false;
        continue;
      }
      f.missing = errno == ENOENT;
      drop_file_watch(f);
      const std::uint32_t needed = f.missing ? kNameAppears : kChangesByName;
      if ((directories_[f.directory].mask & needed) != needed) heard = false;
    }
  }
  if (!heard) {
    period_only_ = true;
    return;
  }
  // The files watched themselves need nothing more of their directory.
  for (std::size_t i = 0; i < directories_.size(); ++i) {
    if (!set_directory_mask(directories_[i], directory_mask(i))) return;
  }
}

PassWaiter::Wake PassWaiter::wait() {
  return wait_until(std::nullopt);
}

PassWaiter::Wake PassWaiter::wait(std::chrono::milliseconds timeout) {
  return wait_until(std::chrono::steady_clock::now() + timeout);
}

PassWaiter::Wake PassWaiter::wait_until(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Steady = std::chrono::steady_clock;
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    if (inotify_fd_ >= 0) fds.push_back({inotify_fd_, POLLIN, 0});
    if (process_fd_ >= 0) fds.push_back({process_fd_, POLLIN, 0});
    // Nothing to hear: the caller passes every period instead.
    if (fds.empty()) return Wake::kTimeout;
    timespec ts{};
    if (deadline) {
      const auto left = std::max(Steady::duration::zero(), *deadline - Steady::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    }
    if (::ppoll(fds.data(), fds.size(), deadline ? &ts : nullptr, nullptr) <= 0)
      return Wake::kTimeout;

    if (process_fd_ >= 0 && fds.back().revents != 0) {
      // Ended, but perhaps not yet collected: from now on the parent watch is asked every
      // period, as it answers "still there" until then.
      ::close(process_fd_);
      process_fd_ = -1;
      period_only_ = true;
      return Wake::kProcess;
    }
    if (inotify_fd_ < 0 || fds.front().revents == 0) continue;
    bool ours = false;
    const bool readable =
        platform::appkit::readInotifyNotices(inotify_fd_, [&](const inotify_event& e) {
          bool about_ours = false;
          // An overflow lost notices, any of which may have been about our files.
          if (e.mask & IN_Q_OVERFLOW) about_ours = true;
          for (File& f : files_) {
            if (e.wd != f.wd) continue;
            // A file watch ends with its file: the name is watched again before the next pass.
            if (e.mask & IN_IGNORED) f.wd = -1;
            // Named notices come from a directory standing under the file's name: its entries
            // are not ours.
            if ((e.mask & IN_IGNORED) || e.len == 0) about_ours = true;
          }
          for (std::size_t i = 0; i < directories_.size(); ++i) {
            if (e.wd != directories_[i].wd) continue;
            if (e.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF))
              about_ours = period_only_ = true;
            if (e.len == 0) continue;
            for (const File& f : files_) {
              if (f.directory == i && f.name == e.name) about_ours = true;
            }
          }
          if (!about_ours) ++stray_notices_;
          ours = ours || about_ours;
        });
    if (!readable) period_only_ = true;
    if (ours || period_only_) {
      if (!period_only_) arm();
      return Wake::kFiles;
    }
    // Only other files of a directory changed. A busy directory (/tmp) must cost no more than
    // passing every period would: one look a period at the most.
    const Steady::time_point now = Steady::now();
    if (last_stray_ && now - *last_stray_ < kPeriod) {
      Steady::time_point until = *last_stray_ + kPeriod;
      if (deadline) until = std::min(until, *deadline);
      if (until > now) std::this_thread::sleep_until(until);
    }
    last_stray_ = Steady::now();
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
      waiter.wait();
    } else {
      services.clock.sleepFor(kPeriod);
    }
  }
}

}  // namespace overlay::poller
