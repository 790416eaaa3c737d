#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <thread>

#include "TestSupport.h"
#include "base/clock.h"
#include "base/text.h"
#include "tandrel/bridge/VirtualCursorBridge.h"
#include "tandrel/support/OutputStream.h"

extern char** environ;

namespace tandrel {
namespace {

using testing::TempDir;

// Records each start (argument count, first argument, parent-pid variable), then stays
// alive like the real overlay.
constexpr const char* kFakeOverlay =
    "#!/bin/sh\n"
    "echo \"$# $1 $NEROLET_OVERLAY_PARENT_PID\" >> \"$(dirname \"$0\")/launches\"\n"
    "exec sleep 30\n";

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

// The fake writes its line a moment after it was started.
std::vector<std::string> waitForLines(const std::string& path, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto lines = readLines(path);
    if (lines.size() >= count) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return readLines(path);
}

std::optional<pid_t> pidFromFile(const std::string& path) {
  auto text = testing::slurp(path);
  if (!text || text->empty() || text->back() != '\n') return std::nullopt;
  return std::stoi(*text);
}

void waitUntilExited(pid_t pid) {
  // Leaves the child unreaped (a zombie), as an overlay that died on its own would be.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
}

std::string fdTarget(pid_t pid, int fd) {
  char buffer[512];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// What the overlay holds at descriptor `fd` once its start-up is over: the shell and `sleep`
// open libraries and locale files for a moment, an inherited descriptor stays.
std::string descriptorSettled(pid_t pid, int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string target = fdTarget(pid, fd);
  while (!target.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    target = fdTarget(pid, fd);
  }
  return target;
}

class OverlayLaunchTest : public ::testing::Test {
 protected:
  OverlayLaunchTest() : scopedClock_(clock_) {
    paths_.socket = dir_.file("cursor.sock");
    paths_.pidFile = dir_.file("cursor.pid");
    paths_.cursorCommandFile = dir_.file("cursor-command.json");
    paths_.windowCommandFile = dir_.file("cursor-window.json");
  }
  ~OverlayLaunchTest() override {
    for (pid_t pid : started_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }

  VirtualCursorBridgeOptions options() {
    VirtualCursorBridgeOptions o;
    o.paths = paths_;
    o.enabled = true;
    o.overlayDirectory = [this] { return std::optional<std::string>(dir_.path()); };
    o.diagnostics = &diagnostics_;
    return o;
  }
  void installFakeOverlay(const char* script = kFakeOverlay) {
    testing::spit(dir_.file("nerolet-overlay"), script, 0755);
  }
  // Remembers the overlay named by the pid file so the test never leaves it behind.
  std::optional<pid_t> startedOverlay() {
    auto pid = pidFromFile(paths_.pidFile);
    if (pid) started_.insert(*pid);
    return pid;
  }

  TempDir dir_;
  CursorLinkPaths paths_;
  base::VirtualClock clock_;
  base::ScopedClock scopedClock_;
  StringOutputStream diagnostics_;
  std::set<pid_t> started_;
};

TEST_F(OverlayLaunchTest, StartsTheOverlayOnceWithItsArgumentParentPidAndPidFile) {
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  // 0.08 s for the overlay to come up, then the glide estimate of the file path.
  EXPECT_NEAR(std::chrono::duration<double>(clock_.now() - start).count(), 0.08 + 0.25, 1e-6);

  auto pid = startedOverlay();
  ASSERT_TRUE(pid);
  EXPECT_EQ(testing::slurp(paths_.pidFile), std::to_string(*pid) + "\n");
  EXPECT_EQ(testing::permissions(paths_.pidFile), 0600u);
  auto launches = waitForLines(dir_.file("launches"), 1);
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0], "1 virtual-cursor-server " + std::to_string(::getpid()));

  // Output to the null device, input inherited, and none of our other descriptors.
  EXPECT_EQ(fdTarget(*pid, 1), "/dev/null");
  EXPECT_EQ(fdTarget(*pid, 2), "/dev/null");
  EXPECT_EQ(fdTarget(*pid, 0), fdTarget(::getpid(), 0));
  EXPECT_EQ(descriptorSettled(*pid, 3), "");

  bridge.showVirtualInputOverlay(VirtualInputEffect::Window{base::Rect{0, 0, 5, 5}});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{2, 2, "click"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(readLines(dir_.file("launches")).size(), 1u);
  EXPECT_EQ(pidFromFile(paths_.pidFile), pid);
}

TEST_F(OverlayLaunchTest, AnOverlayThatDiedIsStartedAgain) {
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  auto first = startedOverlay();
  ASSERT_TRUE(first);
  waitForLines(dir_.file("launches"), 1);

  ::kill(*first, SIGKILL);
  waitUntilExited(*first);
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{2, 2, "click"});

  auto second = startedOverlay();
  ASSERT_TRUE(second);
  EXPECT_NE(*second, *first);
  EXPECT_EQ(waitForLines(dir_.file("launches"), 2).size(), 2u);
  started_.erase(*first);  // already collected by the bridge
}

TEST_F(OverlayLaunchTest, UnusablePidFileMeansNotRunning) {
  for (const char* contents : {"0\n", "-5\n", "abc\n", "", "  \n"}) {
    SCOPED_TRACE(std::string("pid file: '") + contents + "'");
    ::unlink(dir_.file("launches").c_str());
    testing::spit(paths_.pidFile, contents, 0600);
    installFakeOverlay();
    VirtualCursorBridge bridge(clock_, options());
    bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
    EXPECT_TRUE(startedOverlay());
    EXPECT_EQ(waitForLines(dir_.file("launches"), 1).size(), 1u);
  }
}

TEST_F(OverlayLaunchTest, PidFileOfALiveProcessMeansRunning) {
  testing::spit(paths_.pidFile, std::to_string(::getpid()) + "\n", 0600);
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(testing::exists(dir_.file("launches")));
}

TEST_F(OverlayLaunchTest, PidFileBehindALinkIsNotTrustedNorWrittenThrough) {
  const std::string victim = dir_.file("victim");
  const std::string victimText = std::to_string(::getpid()) + "\n";
  testing::spit(victim, victimText, 0600);
  ASSERT_EQ(::symlink(victim.c_str(), paths_.pidFile.c_str()), 0);
  installFakeOverlay();
  VirtualCursorBridge bridge(clock_, options());
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_TRUE(startedOverlay());
  EXPECT_EQ(testing::slurp(victim), victimText);
  EXPECT_TRUE(testing::isRegularFile(paths_.pidFile));
}

TEST_F(OverlayLaunchTest, FailedStartWritesNoPidFileAndIsTriedAgain) {
  // Executable bit, but not a program the system can run.
  installFakeOverlay("not a program\n");
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_NEAR(std::chrono::duration<double>(clock_.now() - start).count(), 0.08 + 0.25, 1e-6);
  EXPECT_FALSE(testing::exists(paths_.pidFile));

  installFakeOverlay();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  EXPECT_TRUE(startedOverlay());
  EXPECT_EQ(waitForLines(dir_.file("launches"), 1).size(), 1u);
}

TEST_F(OverlayLaunchTest, NonExecutableOverlayIsMissing) {
  testing::spit(dir_.file("nerolet-overlay"), kFakeOverlay, 0644);
  VirtualCursorBridge bridge(clock_, options());
  const auto start = clock_.now();
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  bridge.showVirtualInputOverlay(VirtualInputEffect::Click{1, 1, "click"});
  // No launch wait: only the two glide estimates of the file path.
  EXPECT_NEAR(std::chrono::duration<double>(clock_.now() - start).count(), 0.25 + 0.08, 1e-6);
  EXPECT_FALSE(testing::exists(paths_.pidFile));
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
  removeOverlayPidFile(paths);
}

// The reaper, over a made-up process list so that no real overlay is touched.
TEST(ReapStrayOverlayProcesses, EndsOnlyOurOwnOtherOverlaysAndReportsOnlyDeliveredSignals) {
  const uid_t me = ::getuid();
  const uid_t other = me + 1;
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
  char program[] = "/bin/sleep";
  char argument[] = "30";
  char* argv[] = {program, argument, nullptr};
  ASSERT_EQ(::posix_spawn(&child, program, nullptr, nullptr, argv, environ), 0);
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
