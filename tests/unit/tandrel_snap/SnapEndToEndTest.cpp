// The real tandrel, simdesk and screencapture programs against a desktop directory of this
// test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/png.h"
#include "base/util.h"

namespace {

const std::string kBin = NEROLET_BIN_DIR;

struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Reads a descriptor to its end into `into`.
void drain(int fd, std::string& into) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

pid_t spawn(const std::vector<std::string>& argv, int& outFd, int* errFd) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err[0]);
    ::close(err[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  outFd = out[0];
  if (errFd) {
    *errFd = err[0];
  } else {
    ::close(err[0]);
  }
  return pid;
}

// Runs to completion. Standard error is read after standard output, which is fine for the
// small diagnostics these programs write.
ProgramRun run(const std::vector<std::string>& argv) {
  ProgramRun result;
  int outFd = -1;
  int errFd = -1;
  const pid_t pid = spawn(argv, outFd, &errFd);
  if (pid < 0) return result;
  drain(outFd, result.out);
  drain(errFd, result.err);
  ::close(outFd);
  ::close(errFd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class SnapEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tsnap-e2e-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir_ = made;
    ::setenv("NEROLET_SIM_DESKTOP", (dir_ + "/desk").c_str(), 1);
    // The overlay is not what these tests are about; keep them off the shared /tmp link.
    ::setenv("DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT", "0", 1);
    // Sanitised builds: the drawing libraries' process-wide caches must not turn the
    // screenshot tool's exit status into a failure (ctest sets this already).
    ::setenv("LSAN_OPTIONS",
             ("suppressions=" + std::string(NEROLET_SOURCE_DIR) + "/tests/lsan.supp").c_str(), 0);
    // A scene of the tests' own: a change of the demo desktop cannot break them.
    const ProgramRun init =
        simdesk({"init", std::string(NEROLET_SOURCE_DIR) + "/tests/scenes/notes.json"});
    ASSERT_EQ(init.status, 0) << init.err;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  ProgramRun simdesk(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/simdesk");
    return run(args);
  }
  ProgramRun tandrel(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/tandrel");
    return run(args);
  }

  std::string dir_;
};

TEST_F(SnapEndToEnd, SnapshotShowsTheEditorAndAScreenshotOfItsWindow) {
  const ProgramRun snap = tandrel({"snapshot", "--app", "Notes"});
  ASSERT_EQ(snap.status, 0) << snap.err;
  auto json = base::json::parse(snap.out);
  ASSERT_TRUE(json) << snap.out;
  for (const char* key : {"appStateText", "treeText", "screenshotPngBase64"}) {
    ASSERT_TRUE(json->contains(key)) << key << " missing; standard error: " << snap.err;
  }
  const std::string state = (*json)["appStateText"].get<std::string>();
  const std::string tree = (*json)["treeText"].get<std::string>();
  EXPECT_EQ(state.rfind("App=com.apple.Notes (pid 1187)\nWindow: \"Notes\", App: Notes.\n", 0), 0u)
      << state;
  EXPECT_NE(state.find(tree), std::string::npos);
  EXPECT_EQ(tree.rfind("0 window Notes", 0), 0u) << tree;
  EXPECT_NE(tree.find("text area"), std::string::npos) << tree;
  EXPECT_NE(tree.find("Oat milk"), std::string::npos);
  EXPECT_NE(tree.find("menu bar"), std::string::npos);

  ASSERT_TRUE(json->contains("windowId")) << snap.out.substr(0, 2000);
  EXPECT_EQ((*json)["windowId"], 88);
  EXPECT_EQ((*json)["windowOwnerPid"], 1187);

  const auto png = base::base64Decode((*json)["screenshotPngBase64"].get<std::string>());
  ASSERT_TRUE(png);
  const auto size = base::png::readPixelSize(*png);
  ASSERT_TRUE(size);
  EXPECT_EQ((*json)["screenshotPixelWidth"], size->width);
  EXPECT_EQ((*json)["screenshotPixelHeight"], size->height);

  // The picture is of window 88: the desktop's own rendering of that window has its size.
  const std::string reference = dir_ + "/window88.png";
  const ProgramRun shot = simdesk({"screenshot", reference, "--window", "88", "--no-pointer"});
  ASSERT_EQ(shot.status, 0) << shot.err;
  const auto referenceBytes = base::readFile(reference);
  ASSERT_TRUE(referenceBytes);
  const auto referenceSize = base::png::readPixelSize(*referenceBytes);
  ASSERT_TRUE(referenceSize);
  EXPECT_EQ(size->width, referenceSize->width);
  EXPECT_EQ(size->height, referenceSize->height);
}

TEST_F(SnapEndToEnd, FullTextLiftsTheClip) {
  const std::string longText(700, 'q');
  ASSERT_EQ(simdesk({"set", "Notes", "editor", "AXValue", "\"" + longText + "\""}).status, 0);
  const ProgramRun clipped = tandrel({"snapshot", "--app", "Notes"});
  const ProgramRun full = tandrel({"snapshot", "--app", "Notes", "--full-text"});
  ASSERT_EQ(clipped.status, 0) << clipped.err;
  ASSERT_EQ(full.status, 0) << full.err;
  const std::string clippedTree = (*base::json::parse(clipped.out))["treeText"].get<std::string>();
  const std::string fullTree = (*base::json::parse(full.out))["treeText"].get<std::string>();
  EXPECT_EQ(clippedTree.find(longText), std::string::npos);
  EXPECT_NE(clippedTree.find(std::string(500, 'q') + "..."), std::string::npos);
  EXPECT_NE(fullTree.find(longText), std::string::npos);
}

TEST_F(SnapEndToEnd, UnknownApplicationFailsWithOneErrorObject) {
  const ProgramRun snap = tandrel({"snapshot", "--app", "No Such App"});
  EXPECT_EQ(snap.status, 1);
  EXPECT_EQ(snap.out, "");
  auto error = base::json::parse(snap.err);
  ASSERT_TRUE(error) << snap.err;
  EXPECT_TRUE(error->contains("error"));
}

// Reads lines from `fd` until `want` accepts one or the time is up.
bool readLineUntil(int fd, std::string& buffer, std::chrono::seconds limit,
                   const std::function<bool(const std::string&)>& want) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    std::size_t newline;
    while ((newline = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, newline);
      buffer.erase(0, newline + 1);
      if (want(line)) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

TEST_F(SnapEndToEnd, WatchStateReportsAValueChange) {
  int outFd = -1;
  const pid_t watcher = spawn({kBin + "/tandrel", "watch-state", "--app", "Notes"}, outFd, nullptr);
  ASSERT_GT(watcher, 0);
  std::string buffer;
  const bool ready =
      readLineUntil(outFd, buffer, std::chrono::seconds(20), [](const std::string& line) {
        auto event = base::json::parse(line);
        return event && (*event)["notification"] == "watch-ready";
      });
  bool changed = false;
  if (ready) {
    const ProgramRun set = simdesk({"set", "Notes", "editor", "AXValue", "\"x\""});
    EXPECT_EQ(set.status, 0) << set.err;
    changed = readLineUntil(outFd, buffer, std::chrono::seconds(20), [](const std::string& line) {
      auto event = base::json::parse(line);
      return event && (*event)["notification"] == "AXValueChanged" && (*event)["value"] == "x" &&
             (*event)["app"] == "Notes" && (*event)["pid"] == 1187 &&
             (*event)["role"] == "AXTextArea";
    });
  }
  ::kill(watcher, SIGTERM);
  int status = 0;
  ::waitpid(watcher, &status, 0);
  ::close(outFd);
  EXPECT_TRUE(ready) << "no watch-ready line";
  EXPECT_TRUE(changed) << "no value-change line; got: " << buffer;
}

}  // namespace
