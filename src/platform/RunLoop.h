// A small main-thread run loop: polled sources, one-shot and repeating timers, and a main queue
// (blocks run in posting order, now or after a delay, cancellable). All times come from
// base::clock(): under a VirtualClock a waiting loop advances virtual time to its next timer
// instead of sleeping, so scheduled desktop changes and timers fire without real waiting.
//
// Loops nest: a block, timer or source may run the loop again (a modal session, a menu's
// tracking), and every nesting level keeps its own stop flag. A nested level goes on with
// what the level around it had not run yet, in order, before anything posted later; a
// repeating timer whose block is running does not fire again inside it.
//
// Threading: run/runFor/runUntil/runOnce/runLevel are called on the loop's own thread (one
// thread runs a loop at a time). async, asyncAfter, cancel, addTimer, addSource, stop,
// Level::stop and wake may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/clock.h"

struct epoll_event;

namespace platform {

// Something the loop polls on every pass: accessibility observers, input queues, sockets.
class RunLoopSource {
 public:
  virtual ~RunLoopSource() = default;
  // Does pending work (runs callbacks) on the loop's thread; true when it did something.
  virtual bool perform() = 0;
  // When the source next needs a pass by itself (e.g. a scheduled delivery); none: only when
  // woken or polled.
  virtual std::optional<base::MonoTime> nextDeadline() const { return std::nullopt; }
  // A descriptor that becomes readable when the source has work from elsewhere (another
  // process), or none (-1). A loop all of whose sources have one does not poll them while
  // idle: it sleeps until a descriptor, a timer or a wake says there is something to do.
  //
  // The loop watches a descriptor from one wait to the next rather than handing every wait the
  // whole list, so it must know when the source has opened another one: `serial` changes
  // whenever it does, even when the new descriptor gets the old one's number back. A source
  // whose descriptor lives as long as it does may leave it 0.
  struct WaitDescriptor {
    int fd = -1;
    std::uint64_t serial = 0;
    bool operator==(const WaitDescriptor&) const = default;
  };
  virtual WaitDescriptor waitDescriptor() const { return {}; }

 protected:
  // True in the pass right after a wait that found waitDescriptor() with nothing to read, so
  // that perform() can skip reading it. A notice that came later still wakes the next wait.
  bool descriptorQuiet() const { return descriptorQuiet_; }

 private:
  friend class RunLoop;
  bool descriptorQuiet_ = false;
};

class RunLoop {
 public:
  using TimerId = std::uint64_t;

  RunLoop();
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The process's main run loop, created on first use; it belongs to whichever thread runs it
  // (the main thread in the programs).
  static RunLoop& main();

  void addSource(std::shared_ptr<RunLoopSource> source);
  void removeSource(const std::shared_ptr<RunLoopSource>& source);

  // Main queue: runs `block` on the loop's thread after everything posted before it.
  void async(std::function<void()> block);
  // Runs `block` once `delay` has passed on base::clock(); cancellable with cancel().
  // `tolerance`: how much later it may run so that it shares a wake-up with another timer
  // due a little after it (on the real clock only; it never runs later than needed when
  // nothing is due within it).
  TimerId asyncAfter(base::Duration delay, std::function<void()> block,
                     base::Duration tolerance = base::Duration::zero());
  // A timer: first fire after `delay`, then every `interval` when one is given (repeating
  // timers keep their phase; missed fires are skipped, not queued). `tolerance` as above.
  TimerId addTimer(base::Duration delay, std::optional<base::Duration> interval,
                   std::function<void()> fire, base::Duration tolerance = base::Duration::zero());
  // Cancels a timer or a delayed block that has not run; false when it is unknown or done.
  bool cancel(TimerId id);

  // One nesting level of the loop, with a stop flag of its own.
  class Level {
   public:
    explicit Level(RunLoop& loop) : loop_(loop) {}
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;
    // Ends this level (thread-safe): runLevel returns once every level nested inside it has
    // returned. A stopped level stays stopped.
    void stop();
    bool isStopped() const { return stopped_.load(std::memory_order_acquire); }

   private:
    friend class RunLoop;
    RunLoop& loop_;
    std::atomic<bool> stopped_{false};
  };
  // Runs the loop as `level` until it is stopped (true) or the clock reaches `deadline`
  // (false). Returns at once when the level was stopped before.
  bool runLevel(Level& level, std::optional<base::MonoTime> deadline = std::nullopt);
  // How many levels run now on the loop's thread (0: the loop is not running).
  int depth() const;

  // Runs until stop(). Returns at once if stop() was called before (and clears the request).
  void run();
  // Runs until the clock reaches `deadline` or stop() is called; true when stopped.
  bool runUntil(base::MonoTime deadline);
  bool runFor(base::Duration duration);
  // One pass: queued blocks, due timers, sources; true when anything ran. Never waits.
  bool runOnce();
  // Stops the innermost running level; when none runs, the next run() returns at once (and
  // the next runUntil() after one pass).
  void stop();
  // Interrupts a wait so that sources are polled now (thread-safe).
  void wake();

  // While held (by a thread handing on input that has already come), the virtual clock of a
  // test does not jump to the next thing due when the loop is idle: the loop waits for what
  // is being handed on, as it waits with nothing due. The real clock is not affected.
  // Thread-safe; each hold is released once.
  void holdVirtualTime();
  void releaseVirtualTime();

  // When a loop waiting for things due at `first` times, each of which may run up to
  // `second` later, wakes: the latest due time no later than the earliest time one of them
  // must run. None when nothing is due.
  using DueTime = std::pair<base::MonoTime, base::Duration>;
  static std::optional<base::MonoTime> wakeTimeFor(std::span<const DueTime> due);

  // Longest real-time wait between two polls of the sources while idle, so that sources fed
  // by other processes are noticed without a wake (sources without a wait descriptor).
  static constexpr base::Duration kIdlePollInterval = std::chrono::milliseconds(5);

 private:
  struct Timer {
    TimerId id;
    base::MonoTime due;
    std::optional<base::Duration> interval;
    std::shared_ptr<std::function<void()>> fire;
    base::Duration tolerance{};
    bool firing = false;  // its block runs now (a level nested in it skips it)
  };
  struct Block {
    std::uint64_t seq;
    std::function<void()> run;
  };
  // A pass on behalf of `level` (null: a bare runOnce); it ends early when the level stops.
  bool runPass(const Level* level);
  std::optional<base::MonoTime> nextDue(const std::vector<std::shared_ptr<RunLoopSource>>& sources);
  void waitUntil(std::optional<base::MonoTime> deadline, const Level* level);
  // Brings the watched descriptors in line with what `sources` wait on now; true when one of
  // them has none (or one that cannot be watched), so that the wait must not outlast
  // kIdlePollInterval.
  bool watchDescriptors(const std::vector<std::shared_ptr<RunLoopSource>>& sources);
  // After a look at the watched descriptors that found `count` of them in `ready` (negative:
  // interrupted): marks the others quiet for the next pass, and takes the loop's wake.
  // Descriptors ready beyond kMaxReady stay ready for the next wait, which ends at once.
  static constexpr int kMaxReady = 16;
  void noteReady(const epoll_event* ready, int count);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool woken_ = false;
  std::atomic<int> virtualTimeHolds_{0};
  // Readable after a wake, so that a loop waiting on descriptors wakes too; -1 when it could
  // not be made (the loop then waits on the condition variable).
  int wakeFd_ = -1;
  // The loop is in (or on its way into) a wait on descriptors: a wake must write wakeFd_.
  bool polling_ = false;
  // The set of descriptors the loop waits on: wakeFd_ and those of the sources. -1 when it
  // could not be made (wakeFd_ is then -1 too).
  int epollFd_ = -1;
  // A source's descriptor in the set (loop thread only). What the set holds is a duplicate of
  // it, the loop's own: the source may close or replace its descriptor at any time, and its
  // file stays in the set, and is taken out, only as the loop says.
  struct Watched {
    std::weak_ptr<RunLoopSource> source;
    RunLoopSource::WaitDescriptor descriptor;
    int copy = -1;
  };
  std::vector<Watched> watched_;
  bool stopRequested_ = false;
  TimerId nextId_ = 1;
  // Blocks in posting order; a pass runs those posted before it began, one at a time from
  // the front, so a level nested in one of them takes the rest in order.
  std::deque<Block> queue_;
  std::uint64_t nextBlockSeq_ = 0;
  std::vector<Level*> levels_;   // running levels, innermost last
  std::thread::id levelThread_;  // the thread that runs them
  std::map<TimerId, Timer> timers_;
  std::vector<std::shared_ptr<RunLoopSource>> sources_;
};

}  // namespace platform
