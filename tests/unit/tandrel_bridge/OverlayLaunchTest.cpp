/*
 * Tests how the bridge starts, tracks and restarts the overlay program, and how stray overlay
 * processes are ended. The fixture puts every path in a temporary directory and replaces the
 * launch with a recorder that starts a sleeping child, so the pid file names a real process.
 * Showing an effect is what triggers a start, and the pid file decides whether one is needed. Time
 * comes from a virtual clock, which lets the tests measure the bridge's waits exactly. Two tests
 * clear the launch hook to exercise the bridge's own start.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "TestSupport.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/util.h"
#include "tandrel/bridge/VirtualCursorBridge.h"
#include "tandrel/support/OutputStream.h"

// POSIX leaves it to the program to declare this variable; posix_spawn below needs it to hand on
// the environment.
extern char** environ;

namespace tandrel {
namespace {

using testing::TempDir;

// Stands in for the overlay program: the bridge only checks that it is there and executable.
constexpr const char* kFakeOverlay = "#!/bin/sh\nexit 0\n";

// Reports what it was started with (arguments, the parent-pid variable, descriptors 0 to 3)
// and ends.
constexpr const char* kReportingOverlay =
    "#!/bin/sh\n"
    "report=\"$(dirname \"$0\")/started\"\n"
    "echo \"$# $1 $NEROLET_OVERLAY_PARENT_PID\" > \"$report\"\n"
    // Written by a subshell, so the shell's own descriptors stay as they were started.
    "(for fd in 0 1 2 3; do printf '%s ' \"$fd\"; readlink \"/proc/$$/fd/$fd\" || echo; done)"
    " >> \"$report\"\n";

// A missing file gives no lines. The loop ends once start reaches the end, so "a\nb\n" yields a
// and b without an empty third line, and a last line lacking its line feed is still returned.
std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  auto text = testing::slurp(path);
  if (!text) return lines;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    lines.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::optional<pid_t> pidFromFile(const std::string& path) {
  auto text = testing::slurp(path);
  // The closing line feed is required, so a file without it counts as having no pid. stoi then
  // stops at that line feed, but it throws if the text does not begin with a number.
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  return std::stoi(*text);
}

std::string fdTarget(pid_t pid, int fd) {
  char buffer[512];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  // readlink does not add a terminating zero, so the string is built from the returned length. A
  // descriptor that is not open gives an empty string.
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

class OverlayLaunchTest : public ::testing::Test {
 protected:
  // One start of the overlay as the bridge asked for it.
  struct Launch {
    std::vector<std::string> argv;
    base::SpawnOptions options;
    pid_t pid = 0;
  };

  // The scoped clock gets a reference to clock_, which must therefore be declared before it:
  // members are built in that order and destroyed in reverse.
  OverlayLaunchTest() : scopedClock_(clock_) {
    paths_.socket = dir_.file("cursor.sock");
    paths_.pidFile = dir_.file("cursor.pid");
    paths_.cursorCommandFile = dir_.file("cursor-command.json");
    paths_.windowCommandFile = dir_.file("cursor-window.json");
  }
  // Ends and reaps each child still listed, so no sleeping process or zombie outlives its test.
  ~OverlayLaunchTest() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  // Every start is recorded and answered by a process of the test's own that stays alive
  // like the real overlay (until the test ends it), so the bridge's liveness checks see a
  // real process; `failStarts` starts fail instead.
  VirtualCursorBridgeOptions options() {
    // The callbacks capture this, so the options, and any bridge made from them, must not outlive
    // the fixture.
    VirtualCursorBridgeOptions o;
    o.paths = paths_;
    o.enabled = true;
    o.overlayDirectory = [this] { return std::optional<std::string>(dir_.path()); };
    o.diagnostics = &diagnostics_;
    o.launch = [this](const std::vector<std::string>& argv,
                      const base::SpawnOptions& spawn) -> std::optional<pid_t> {
      // A failed start is not recorded in launches_, so the tests count only the starts that
      // succeeded.
      if (failStarts_ > 0) {
        --failStarts_;
        return std::nullopt;
      }
      // The limit of 30 seconds also bounds how long a child can linger if the test process dies
      // before its cleanup.
      std::optional<int> pid = base::spawnProgram({"/bin/sleep", "30"});
      if (!pid) return std::nullopt;
      started_.insert(*pid);
      launches_.push_back({argv, spawn, *pid});
      return *pid;
    };
    return o;
  }
  void installFakeOverlay(const char* script = kFakeOverlay) {
    testing::spit(dir_.file("nerolet-overlay"), script, 0755);
  }
  // Ends a started overlay and leaves it unreaped (a zombie), as an overlay that died on its
  // own would be until the bridge collects it.
  void kill(pid_t pid) {
    ::kill(pid, SIGKILL);
    // WNOWAIT waits until the process has really ended but leaves it to be collected. Without the
    // wait the bridge might look while the process is still alive; without the flag there would be
    // no zombie left for it to find.
    siginfo_t info{};
    ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
    // Once the bridge has reaped it, the number may be given to another process, which the
    // destructor must not signal.
    started_.erase(pid);  // the bridge collects it
  }

  TempDir dir_;
  CursorLinkPaths paths_;
  base::VirtualClock clock_;
  base::ScopedClock scopedClock_;
  StringOutputStream diagnostics_;
  std::vector<Launch> launches_;
  // Number of coming starts that will fail; the launch callback counts it down.
  int failStarts_ = 0;
  // Children the destructor still has to end. It is kept apart from launches_, which a test may
  // clear while its processes are running.
  std::set<pid_t> started_;
};

TEST_F(OverlayLaunchTest, StartsTheOverlayOnceWithItsArgumentParentPidAndPidFile) {
  // An inherited variable names another process; the overlay must watch this one.
  ::setenv("NEROLET_OVERLAY_PARENT_PID", "1", 1);
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  ::unsetenv("NEROLET_OVERLAY_PARENT_PID");
  // 0.08 s for the overlay to come up, then the glide estimate of the file path.
  EXPECT_NEAR(std::chrono::duration<double>(clock_.now() - start).count(), 0.08 + 0.25, 1e-6);

  ASSERT_EQ(launches_.size(), 1u);
  const Launch& launch = launches_[0];
  EXPECT_EQ(launch.argv,
            (std::vector<std::string>{dir_.file("nerolet-overlay"), "virtual-cursor-server"}));
  EXPECT_TRUE(launch.options.inheritStandardInput);
  ASSERT_TRUE(launch.options.environment);
  const std::vector<std::string>& env = *launch.options.environment;
  const std::string parent = "NEROLET_OVERLAY_PARENT_PID=" + std::to_string(::getpid());
  // One entry is required, not just the right one among several: with duplicates, the inherited
  // value 1 could be the one that the overlay reads.
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& e) {
                            return e.rfind("NEROLET_OVERLAY_PARENT_PID=", 0) == 0;
                          }),
            1);
  EXPECT_NE(std::find(env.begin(), env.end(), parent), env.end());
  EXPECT_EQ(testing::slurp(paths_.pidFile), std::to_string(launch.pid) + "\n");
  EXPECT_EQ(testing::permissions(paths_.pidFile), 0600u);

  // Neither another kind of effect nor a second click starts a new process, and the pid file keeps
  // the first pid.
  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{0, 0, 5, 5}});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{2, 2, "click"});
  EXPECT_EQ(launches_.size(), 1u) << "a running overlay is not started again";
  EXPECT_EQ(pidFromFile(paths_.pidFile), launch.pid);
}

// The real start: standard input inherited, outputs on the null device, and none of this
// process's other descriptors.
TEST_F(OverlayLaunchTest, TheRealStartKeepsOurDescriptorsToItself) {
  installFakeOverlay(kReportingOverlay);
  VirtualCursorBridgeOptions o = options();
  // With no launch callback the bridge uses its own way of starting programs, which this test is
  // about.
  o.launch = nullptr;
  VirtualCursorBridge bridge(clock_, o);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  const std::optional<pid_t> pid = pidFromFile(paths_.pidFile);
  ASSERT_TRUE(pid);
  // The script writes its report in two steps, so the file is complete only after the process has
  // ended.
  ASSERT_TRUE(base::waitForExit(*pid, std::chrono::seconds(10))) << "the overlay did not end";
  // The first line holds the argument count, the argument and the parent pid. "3 " with nothing
  // after it means that descriptor 3 was not open in the overlay.
  EXPECT_EQ(readLines(dir_.file("started")),
            (std::vector<std::string>{"1 virtual-cursor-server " + std::to_string(::getpid()),
                                      "0 " + fdTarget(::getpid(), 0), "1 /dev/null", "2 /dev/null",
                                      "3 "}));
}

TEST_F(OverlayLaunchTest, AnOverlayThatDiedIsStartedAgain) {
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  ASSERT_EQ(launches_.size(), 1u);
  const pid_t first = launches_[0].pid;

  // The dead child is now a zombie, and a zombie still answers a probe with signal 0. The bridge
  // has to collect it to learn that it is gone.
  kill(first);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{2, 2, "click"});
  ASSERT_EQ(launches_.size(), 2u);
  EXPECT_NE(launches_[1].pid, first);
  EXPECT_EQ(pidFromFile(paths_.pidFile), launches_[1].pid);
}

TEST_F(OverlayLaunchTest, UnusablePidFileMeansNotRunning) {
  installFakeOverlay();
  // Zero and negative numbers matter because kill() takes them as process groups, so a plain probe
  // of such a value could succeed and look like a running overlay.
  for (const char* contents : {"0\n", "-5\n", "abc\n", "", "  \n"}) {
    SCOPED_TRACE(std::string("pid file: '") + contents + "'");
    // Clears only the record; the processes stay in started_ for the destructor. The new bridge in
    // each pass has no start of its own to remember, so the pid file alone decides.
    launches_.clear();
    testing::spit(paths_.pidFile, contents, 0600);
    VirtualCursorBridge bridge(clock_, options());
    bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
    EXPECT_EQ(launches_.size(), 1u);
  }
}

TEST_F(OverlayLaunchTest, PidFileOfALiveProcessMeansRunning) {
  // The test's own pid serves as a process that is certainly alive. That it is not an overlay
  // makes no difference here: being alive is enough to prevent a start.
  testing::spit(paths_.pidFile, std::to_string(::getpid()) + "\n", 0600);
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_TRUE(launches_.empty());
}

TEST_F(OverlayLaunchTest, PidFileBehindALinkIsNotTrustedNorWrittenThrough) {
  const std::string victim = dir_.file("victim");
  // The link target names a live process, so a bridge that followed the link would see a running
  // overlay and start nothing. The single launch shows that it did not.
  const std::string victimText = std::to_string(::getpid()) + "\n";
  testing::spit(victim, victimText, 0600);
  ASSERT_EQ(::symlink(victim.c_str(), paths_.pidFile.c_str()), 0);
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_EQ(launches_.size(), 1u);
  // The target keeps its text and the path is now a regular file: the link was replaced, not
  // written through.
  EXPECT_EQ(testing::slurp(victim), victimText);
  EXPECT_TRUE(testing::isRegularFile(paths_.pidFile));
}

TEST_F(OverlayLaunchTest, FailedStartWritesNoPidFileAndIsTriedAgain) {
  installFakeOverlay();
  // Only the first start fails. It costs the same 0.08 s wait as a successful one, and the second
  // effect tries again because no pid file was written.
  failStarts_ = 1;
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_NEAR(std::chrono::duration<double>(clock_.now() - start).count(), 0.08 + 0.25, 1e-6);
  EXPECT_FALSE(testing::exists(paths_.pidFile));

  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  ASSERT_EQ(launches_.size(), 1u);
  EXPECT_EQ(pidFromFile(paths_.pidFile), launches_[0].pid);
}

// A file the system cannot run makes the real start fail like a missing program would.
TEST_F(OverlayLaunchTest, AnOverlayThatCannotRunIsNotStarted) {
  // The file is installed with mode 0755, so it passes the check for an executable and fails only
  // when the system tries to run it.
  installFakeOverlay("not a program\n");
  VirtualCursorBridgeOptions o = options();
  o.launch = nullptr;
  VirtualCursorBridge bridge(clock_, o);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_FALSE(testing::exists(paths_.pidFile));
}

TEST_F(OverlayLaunchTest, NonExecutableOverlayIsMissing) {
  testing::spit(dir_.file("nerolet-overlay"), kFakeOverlay, 0644);
  VirtualCursorBridge bridge(clock_, options());
  // The expected total is 0.25 s for the first glide and 0.08 s for the second, which goes to the
  // same point. That 0.08 only happens to equal the launch wait of the other tests.
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  // No launch wait: only the two glide estimates of the file path.
  EXPECT_NEAR(std::chrono::duration<double>(clock_.now() - start).count(), 0.25 + 0.08, 1e-6);
  EXPECT_FALSE(testing::exists(paths_.pidFile));
  EXPECT_TRUE(launches_.empty());
  // Two effects were shown but the message appears once, so the bridge does not repeat it for each
  // effect.
  EXPECT_EQ(diagnostics_.text(),
            "tandrel: nerolet-overlay missing next to daemon; overlay disabled\n");
}

TEST(RemoveOverlayPidFile, DeletesAndIgnoresAMissingFile) {
  TempDir dir;
  CursorLinkPaths paths;
  paths.pidFile = dir.file("cursor.pid");
  testing::spit(paths.pidFile, "12\n");
  removeOverlayPidFile(paths);
  EXPECT_FALSE(testing::exists(paths.pidFile));
  // The second call finds no file and must simply return.
  removeOverlayPidFile(paths);
}

// The reaper, over a made-up process list so that no real overlay is touched.
TEST(ReapStrayOverlayProcesses, EndsOnlyOurOwnOtherOverlaysAndReportsOnlyDeliveredSignals) {
  const uid_t me = ::getuid();
  const uid_t other = me + 1;
  // Each row that is to be spared breaks one condition: not this process, a positive pid, real and
  // effective user both ours, and the exact, case-sensitive name. Pid 0 matters because kill()
  // would take it as the caller's whole process group. Only 101 and 106 meet all of them.
  std::vector<ProcessEntry> processes = {
      {101, me, me, "nerolet-overlay"},
      {::getpid(), me, me, "nerolet-overlay"},  // this process itself
      {0, me, me, "nerolet-overlay"},
      {102, other, other, "nerolet-overlay"},  // another user's
      {103, me, other, "nerolet-overlay"},     // runs with another user's rights
      {104, me, me, "nerolet-overlay2"},
      {105, me, me, "Nerolet-overlay"},
      {106, me, me, "nerolet-overlay"},  // gone before the signal arrives
      {107, me, me, "sleep"},
  };
  std::vector<std::pair<pid_t, int>> signalled;
  StringOutputStream err;
  StrayOverlayReaperOptions options;
  options.listProcesses = [&] { return std::optional(processes); };
  options.sendSignal = [&](pid_t pid, int signal) {
    signalled.emplace_back(pid, signal);
    // Answers as kill() does, with -1 for a process that is gone. So 106 is signalled but must not
    // appear in the message.
    return pid == 106 ? -1 : 0;
  };
  options.diagnostics = &err;
  reapStrayOverlayProcesses(options);

  EXPECT_EQ(signalled, (std::vector<std::pair<pid_t, int>>{{101, SIGTERM}, {106, SIGTERM}}));
  EXPECT_EQ(err.text(), "tandrel: reaped stray nerolet-overlay pid=101\n");
  EXPECT_EQ(err.writeCount(), 1);
}

TEST(ReapStrayOverlayProcesses, UnreadableProcessListRemovesNothing) {
  bool signalled = false;
  StringOutputStream err;
  StrayOverlayReaperOptions options;
  // No value means that the list could not be read, which differs from an empty list; the reaper
  // must neither signal nor report anything.
  options.listProcesses = [] { return std::optional<std::vector<ProcessEntry>>(); };
  options.sendSignal = [&](pid_t, int) {
    signalled = true;
    return 0;
  };
  options.diagnostics = &err;
  reapStrayOverlayProcesses(options);
  EXPECT_FALSE(signalled);
  EXPECT_TRUE(err.text().empty());
}

TEST(ListAllProcesses, FindsAChildWithItsShortNameAndOurUser) {
  pid_t child = -1;
  // posix_spawn takes pointers to non-const characters, so the arguments are arrays rather than
  // string literals.
  char program[] = "/bin/sleep";
  char argument[] = "30";
  char* argv[] = {program, argument, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
  // The list is taken while the child is alive, and the child is ended and reaped before the first
  // check, so a failing assertion cannot leave it behind.
  auto processes = listAllProcesses();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(processes);
  bool found = false;
  for (const ProcessEntry& p : *processes) {
    if (p.pid != child) continue;
    found = true;
    EXPECT_EQ(p.shortName, "sleep");
    EXPECT_EQ(p.realUid, ::getuid());
    EXPECT_EQ(p.effectiveUid, ::geteuid());
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tandrel
