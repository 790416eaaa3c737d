#include "platform/RunLoop.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

namespace platform {

namespace {
base::VirtualClock* virtualClock() {
  return dynamic_cast<base::VirtualClock*>(&base::clock());
}

// Waits on the set `epollFd` for at most `wait` (none: until a descriptor is ready); the
// ready descriptors, or -1.
int waitOn(int epollFd, epoll_event* ready, int capacity, std::optional<base::Duration> wait) {
  timespec timeout{};
  if (wait) {
    const auto ns = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::nanoseconds>(*wait).count());
    timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
    timeout.tv_nsec = static_cast<long>(ns % 1000000000);
  }
  static std::atomic<bool> finer{true};
  if (finer.load(std::memory_order_relaxed)) {
    const int n = ::epoll_pwait2(epollFd, ready, capacity, wait ? &timeout : nullptr, nullptr);
    if (n >= 0 || errno != ENOSYS) return n;
    finer.store(false, std::memory_order_relaxed);
  }
  // A kernel that times its waits in milliseconds only: rounded up, a timer runs up to a
  // millisecond late rather than the loop waking early and again for nothing.
  int ms = -1;
  if (wait) {
    const std::int64_t ns =
        static_cast<std::int64_t>(timeout.tv_sec) * 1000000000 + timeout.tv_nsec;
    ms = static_cast<int>(std::min<std::int64_t>((ns + 999999) / 1000000, INT_MAX));
  }
  return ::epoll_wait(epollFd, ready, capacity, ms);
}
}  // namespace

RunLoop::RunLoop()
    : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), epollFd_(::epoll_create1(EPOLL_CLOEXEC)) {
  epoll_event e{};
  e.events = EPOLLIN;
  e.data.fd = wakeFd_;
  if (wakeFd_ < 0 || epollFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e) != 0) {
    // Without a set to wait on, the loop waits on its condition variable and polls its sources.
    for (int* fd : {&wakeFd_, &epollFd_}) {
      if (*fd >= 0) ::close(*fd);
      *fd = -1;
    }
  }
}
RunLoop::~RunLoop() {
  for (const Watched& w : watched_) ::close(w.copy);
  if (epollFd_ >= 0) ::close(epollFd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

RunLoop& RunLoop::main() {
  static RunLoop loop;
  return loop;
}

void RunLoop::addSource(std::shared_ptr<RunLoopSource> source) {
  {
    std::lock_guard lock(mutex_);
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
      sources_.push_back(std::move(source));
  }
  wake();
}
void RunLoop::removeSource(const std::shared_ptr<RunLoopSource>& source) {
  std::lock_guard lock(mutex_);
  std::erase(sources_, source);
}

void RunLoop::async(std::function<void()> block) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(Block{nextBlockSeq_++, std::move(block)});
  }
  wake();
}

RunLoop::TimerId RunLoop::asyncAfter(base::Duration delay, std::function<void()> block,
                                     base::Duration tolerance) {
  return addTimer(delay, std::nullopt, std::move(block), tolerance);
}

RunLoop::TimerId RunLoop::addTimer(base::Duration delay, std::optional<base::Duration> interval,
                                   std::function<void()> fire, base::Duration tolerance) {
  TimerId id;
  {
    std::lock_guard lock(mutex_);
    id = nextId_++;
    if (interval && *interval <= base::Duration::zero()) interval = std::chrono::milliseconds(1);
    timers_[id] = Timer{id, base::clock().now() + std::max(delay, base::Duration::zero()), interval,
                        std::make_shared<std::function<void()>>(std::move(fire)),
                        std::max(tolerance, base::Duration::zero())};
  }
  wake();
  return id;
}

bool RunLoop::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  return timers_.erase(id) > 0;
}

void RunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    if (levels_.empty()) {
      stopRequested_ = true;
    } else {
      levels_.back()->stopped_.store(true, std::memory_order_release);
    }
  }
  wake();
}

void RunLoop::Level::stop() {
  stopped_.store(true, std::memory_order_release);
  loop_.wake();
}

int RunLoop::depth() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(levels_.size());
}

void RunLoop::wake() {
  bool polling = false;
  {
    std::lock_guard lock(mutex_);
    // The loop's own thread, adding work in a pass, needs no wake: its next wait looks at the
    // queue, the timers and its levels before it waits. Marked woken, it would end that wait
    // at once and take a second pass for nothing, once a frame for a program that animates.
    const bool fromThePass =
        !polling_ && !levels_.empty() && levelThread_ == std::this_thread::get_id();
    if (!fromThePass) woken_ = true;
    polling = polling_;
  }
  cv_.notify_all();
  // A loop not yet in its wait sees `woken_` before it would wait: only one that waits on
  // descriptors needs one of them to turn readable. This spares the loop's own thread a
  // write, and its next wait an early return, for every block and timer it adds itself.
  if (polling && wakeFd_ >= 0) {
    const std::uint64_t one = 1;
    // A full counter means a wake is already pending; nothing is lost.
    while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

bool RunLoop::runOnce() {
  return runPass(nullptr);
}

bool RunLoop::runPass(const Level* level) {
  bool did = false;
  auto stopped = [level] { return level != nullptr && level->isStopped(); };
  // Main queue: what was posted before this pass, in order, taken one block at a time so
  // that a level nested in a block goes on with the rest before anything newer.
  std::uint64_t boundary;
  {
    std::lock_guard lock(mutex_);
    boundary = nextBlockSeq_;
  }
  for (;;) {
    std::function<void()> block;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || queue_.front().seq >= boundary) break;
      block = std::move(queue_.front().run);
      queue_.pop_front();
    }
    block();
    did = true;
    if (stopped()) return did;
  }
  // Due timers, the one that must run earliest (its due time plus its tolerance) first, so
  // that a tolerant one (a frame) runs after the others it shares a wake-up with and shows
  // what they changed. A repeating timer is not fired again from a level nested in its own
  // block.
  base::MonoTime now = base::clock().now();
  for (;;) {
    std::shared_ptr<std::function<void()>> fire;
    TimerId firing = 0;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.end();
      for (auto t = timers_.begin(); t != timers_.end(); ++t) {
        if (t->second.firing || t->second.due > now) continue;
        if (it == timers_.end() ||
            t->second.due + t->second.tolerance < it->second.due + it->second.tolerance)
          it = t;
      }
      if (it == timers_.end()) break;
      fire = it->second.fire;
      if (it->second.interval) {
        // Keep the phase; skip fires that were missed.
        auto& t = it->second;
        do t.due += *t.interval;
        while (t.due <= now);
        t.firing = true;
        firing = it->first;
      } else {
        timers_.erase(it);
      }
    }
    (*fire)();
    did = true;
    if (firing != 0) {
      // Fires missed while its block ran (a level nested in it) are skipped too.
      const base::MonoTime after = base::clock().now();
      std::lock_guard lock(mutex_);
      if (auto it = timers_.find(firing); it != timers_.end()) {
        auto& t = it->second;
        t.firing = false;
        while (t.due <= after) t.due += *t.interval;
      }
    }
    if (stopped()) return did;
  }
  std::vector<std::shared_ptr<RunLoopSource>> sources;
  {
    std::lock_guard lock(mutex_);
    sources = sources_;
  }
  for (auto& s : sources) {
    const bool performed = s->perform();
    s->descriptorQuiet_ = false;  // told once: a pass without a wait must look again
    if (performed) did = true;
    if (stopped()) return did;
  }
  return did;
}

std::optional<base::MonoTime> RunLoop::nextDue(
    const std::vector<std::shared_ptr<RunLoopSource>>& sources) {
  // Each thing due, with how much later it may run.
  std::vector<DueTime> due;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, t] : timers_)
      if (!t.firing) due.emplace_back(t.due, t.tolerance);
  }
  for (auto& s : sources)
    if (auto d = s->nextDeadline()) due.emplace_back(*d, base::Duration::zero());
  // Virtual time jumps straight to each thing due, so tests see every timer at its time.
  if (virtualClock() != nullptr)
    for (auto& d : due) d.second = base::Duration::zero();
  return wakeTimeFor(due);
}

std::optional<base::MonoTime> RunLoop::wakeTimeFor(std::span<const DueTime> due) {
  if (due.empty()) return std::nullopt;
  base::MonoTime mustRunBy = base::MonoTime::max();
  for (const auto& [at, tolerance] : due)
    mustRunBy = std::min(mustRunBy, at + std::max(tolerance, base::Duration::zero()));
  // The latest time anything is due by then: one wake-up runs all of it, and nothing waits
  // longer than it has to when nothing else is due.
  base::MonoTime wake = base::MonoTime::min();
  for (const auto& [at, tolerance] : due)
    if (at <= mustRunBy) wake = std::max(wake, at);
  return wake;
}

void RunLoop::waitUntil(std::optional<base::MonoTime> deadline, const Level* level) {
  std::vector<std::shared_ptr<RunLoopSource>> sources;
  {
    std::lock_guard lock(mutex_);
    sources = sources_;
  }
  std::optional<base::MonoTime> next = nextDue(sources);
  if (deadline && (!next || *deadline < *next)) next = deadline;
  base::Clock& clock = base::clock();
  base::MonoTime now = clock.now();
  bool waits = true;
  {
    std::lock_guard lock(mutex_);
    if (woken_ || !queue_.empty() || stopRequested_ || (level && level->isStopped())) {
      woken_ = false;
      waits = false;
    } else {
      // From here on a wake must reach the wait itself.
      polling_ = wakeFd_ >= 0 && !virtualClock();
    }
  }
  if (!waits) {
    // The next pass follows no wait, and would read every source's descriptor to find most of
    // them empty (a frame's display runs in such a pass): one look at all of them at once
    // tells it which to skip.
    if (wakeFd_ >= 0 && !virtualClock() && !sources.empty()) {
      watchDescriptors(sources);
      epoll_event ready[kMaxReady];
      noteReady(ready, waitOn(epollFd_, ready, kMaxReady, base::Duration::zero()));
    }
    return;
  }
  struct EndPolling {
    RunLoop* loop;
    ~EndPolling() {
      std::lock_guard lock(loop->mutex_);
      loop->polling_ = false;
    }
  } endPolling{this};
  if (next && *next <= now) return;
  if (virtualClock()) {
    // Virtual time: jump to the next thing due. With nothing due, or while input that has
    // come is still being handed on, give other threads a short real moment to post something.
    if (next && virtualTimeHolds_.load(std::memory_order_acquire) == 0) {
      clock.sleepFor(*next - now);
      return;
    }
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, kIdlePollInterval, [&] { return woken_; });
    woken_ = false;
    return;
  }
  const bool polled = wakeFd_ < 0 || watchDescriptors(sources);
  std::optional<base::Duration> wait;
  if (next) wait = *next - now;
  if (polled) wait = wait ? std::min(*wait, kIdlePollInterval) : kIdlePollInterval;
  if (wakeFd_ < 0) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, *wait, [&] { return woken_; });
    woken_ = false;
    return;
  }
  epoll_event ready[kMaxReady];
  noteReady(ready, waitOn(epollFd_, ready, kMaxReady, wait));
  std::lock_guard lock(mutex_);
  woken_ = false;
}

void RunLoop::holdVirtualTime() {
  virtualTimeHolds_.fetch_add(1, std::memory_order_acq_rel);
}

void RunLoop::releaseVirtualTime() {
  virtualTimeHolds_.fetch_sub(1, std::memory_order_acq_rel);
  // A loop waiting in real time for the hold to go need not wait out its poll interval.
  if (virtualClock() != nullptr) wake();
}

void RunLoop::noteReady(const epoll_event* ready, int count) {
  // An interrupted wait is a spurious wake-up: the caller looks again.
  if (count >= 0) {
    for (const Watched& w : watched_) {
      const bool readable = std::any_of(ready, ready + count,
                                        [&](const epoll_event& e) { return e.data.fd == w.copy; });
      if (auto s = w.source.lock()) s->descriptorQuiet_ = !readable;
    }
  }
  if (std::any_of(ready, ready + std::max(count, 0),
                  [&](const epoll_event& e) { return e.data.fd == wakeFd_; })) {
    std::uint64_t n = 0;
    while (::read(wakeFd_, &n, sizeof n) < 0 && errno == EINTR) {
    }
  }
}

bool RunLoop::watchDescriptors(const std::vector<std::shared_ptr<RunLoopSource>>& sources) {
  const auto sameSource = [](const std::weak_ptr<RunLoopSource>& a,
                             const std::shared_ptr<RunLoopSource>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
  };
  // Out first: a descriptor whose source is gone or waits on another one now. The loop's own
  // copy still names its file, whatever the source did with its descriptor.
  std::erase_if(watched_, [&](const Watched& w) {
    const auto it = std::find_if(sources.begin(), sources.end(),
                                 [&](const auto& s) { return sameSource(w.source, s); });
    if (it != sources.end() && (*it)->waitDescriptor() == w.descriptor) return false;
    ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, w.copy, nullptr);
    ::close(w.copy);
    return true;
  });
  bool polled = false;
  for (const auto& s : sources) {
    const RunLoopSource::WaitDescriptor d = s->waitDescriptor();
    if (d.fd < 0) {
      polled = true;
      continue;
    }
    if (std::any_of(watched_.begin(), watched_.end(),
                    [&](const Watched& w) { return sameSource(w.source, s); }))
      continue;
    // A descriptor that cannot be watched is polled, as one the source does not have.
    const int copy = ::fcntl(d.fd, F_DUPFD_CLOEXEC, 0);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = copy;
    if (copy < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, copy, &e) != 0) {
      if (copy >= 0) ::close(copy);
      polled = true;
      continue;
    }
    watched_.push_back({s, d, copy});
  }
  return polled;
}

bool RunLoop::runLevel(Level& level, std::optional<base::MonoTime> deadline) {
  if (level.isStopped()) return true;
  {
    std::lock_guard lock(mutex_);
    if (levels_.empty()) levelThread_ = std::this_thread::get_id();
    levels_.push_back(&level);
  }
  struct Pop {
    RunLoop* loop;
    ~Pop() {
      std::lock_guard lock(loop->mutex_);
      loop->levels_.pop_back();
    }
  } pop{this};
  for (;;) {
    runPass(&level);
    if (level.isStopped()) return true;
    if (deadline && base::clock().now() >= *deadline) return false;
    waitUntil(deadline, &level);
  }
}

void RunLoop::run() {
  {
    std::lock_guard lock(mutex_);
    if (stopRequested_) {
      stopRequested_ = false;
      return;
    }
  }
  Level level(*this);
  runLevel(level);
}

bool RunLoop::runUntil(base::MonoTime deadline) {
  Level level(*this);
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    pending = stopRequested_;
    stopRequested_ = false;
  }
  if (pending) {
    // A stop asked for before the loop ran: one pass, then return.
    runPass(nullptr);
    return true;
  }
  return runLevel(level, deadline);
}

bool RunLoop::runFor(base::Duration d) {
  return runUntil(base::clock().now() + d);
}

}  // namespace platform
