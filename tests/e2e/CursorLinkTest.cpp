// The real tandrel with the real nerolet-overlay beside it, over the link's fixed /tmp paths:
// a click starts the overlay, the overlay shows its window on the desktop, and the next
// click's records go over the socket and are answered, with nothing left in the command files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/cursor_link.h"
#include "base/json.h"
#include "base/number.h"
#include "base/text.h"
#include "base/util.h"
#include "support/Desktops.h"
#include "support/Poll.h"
#include "support/Programs.h"
#include "support/TempDir.h"

namespace {

namespace link = base::cursor_link;
using Json = nlohmann::json;

const std::string kBin = NEROLET_BIN_DIR;

// What a file looked like: absent, or its size and modification time.
std::optional<std::pair<off_t, timespec>> fileStamp(std::string_view path) {
  struct stat info {};
  if (::lstat(std::string(path).c_str(), &info) != 0) return std::nullopt;
  return std::make_pair(info.st_size, info.st_mtim);
}

bool sameStamp(const std::optional<std::pair<off_t, timespec>>& a,
               const std::optional<std::pair<off_t, timespec>>& b) {
  if (!a || !b) return !a && !b;
  return a->first == b->first && a->second.tv_sec == b->second.tv_sec &&
         a->second.tv_nsec == b->second.tv_nsec;
}

// Whether a process runs (an ended one that nobody reaped yet does not).
bool running(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = base::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  const std::size_t state = stat.rfind(") ");
  return state == std::string::npos || stat.compare(state + 2, 1, "Z") != 0;
}

// The process the link's pid file names, when it runs.
std::optional<pid_t> livePidFileProcess() {
  const std::optional<std::string> text = base::readFile(std::string(link::kPidFilePath));
  if (!text) return std::nullopt;
  const std::optional<std::int32_t> pid =
      base::parseInt32(base::text::trimWhitespaceAndNewlines(*text));
  if (!pid || *pid <= 0 || !running(*pid)) return std::nullopt;
  return *pid;
}

std::string processName(pid_t pid) {
  std::string name = base::readFile("/proc/" + std::to_string(pid) + "/comm").value_or("");
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// Real time, bounded: the two programs run on their own.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit) {
  return support::pollFor(condition, limit);
}

// One record over the link's socket; the reply line without its line feed, if one came.
std::optional<std::string> roundTrip(const std::string& record) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::copy(link::kSocketPath.begin(), link::kSocketPath.end(), address.sun_path);
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::optional<std::string> reply;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string line = record + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
      std::string got;
      char byte = 0;
      while (::recv(fd, &byte, 1, 0) == 1 && byte != '\n') got.push_back(byte);
      if (byte == '\n') reply = got;
    }
  }
  ::close(fd);
  return reply;
}

// `tandrel` run to its end but not reaped: while its zombie remains, the overlay it started
// still sees its parent and serves the link.
class UnreapedTandrel {
 public:
  UnreapedTandrel(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> argv;
      const std::string path = kBin + "/tandrel";
      argv.push_back(const_cast<char*>(path.c_str()));
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Waits for the end without reaping it.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) {
      status_ = info.si_code == CLD_EXITED ? info.si_status : -1;
    }
  }
  ~UnreapedTandrel() { reap(); }

  void reap() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& output() const { return output_; }
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_ = -1;
  std::string output_;
  std::optional<int> status_;
};

TEST(CursorLink, TandrelStartsTheOverlayWhichShowsItselfAndAnswersOnTheLink) {
  if (std::optional<pid_t> other = livePidFileProcess()) {
    GTEST_SKIP() << "process " << *other << " already holds the cursor link";
  }
  // The overlay outlives the tandrel that started it by a moment; as its reaper this process
  // can tell when it has ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  support::TempDir dir;
  const std::string desktop = dir.path() + "/desktop";
  ASSERT_TRUE(support::makeDesktopDirectory(desktop, "cursor_link.json"));
  const std::vector<std::string> clickArgs = {"click",    "--app",  "Sketch Pad", "--role",
                                              "AXButton", "--name", "Press me"};
  const std::vector<std::string> env = {"NEROLET_SIM_DESKTOP=" + desktop,
                                        "DESKTOP_AUTOMATION_SHOW_VIRTUAL_INPUT=1"};

  // The first click starts the overlay. It writes no ready signal, so this click's records
  // may still go to the command files while it starts; the overlay reads those too.
  UnreapedTandrel click(clickArgs, env);
  ASSERT_EQ(click.status(), 0) << click.output();
  const std::optional<Json> outcome = base::json::parse(click.output());
  ASSERT_TRUE(outcome && outcome->is_object()) << click.output();
  EXPECT_EQ((*outcome)["ok"], true);

  // The overlay tandrel started runs and says so in the link's pid file.
  const std::optional<pid_t> overlay = livePidFileProcess();
  ASSERT_TRUE(overlay) << "no overlay runs";
  // Whatever happens below, the overlay is gone when the test is: it ends with its tandrel,
  // and this process reaps it.
  struct OverlayEnd {
    UnreapedTandrel& tandrel;
    pid_t overlay;
    ~OverlayEnd() {
      tandrel.reap();
      base::waitForExit(overlay, std::chrono::seconds(10));
    }
  } end{click, *overlay};
  EXPECT_EQ(processName(*overlay), link::kOverlayProgram);

  // Its window is on the desktop tandrel acted on.
  std::string windows;
  EXPECT_TRUE(eventually(
      [&] {
        windows =
            support::runToEnd(kBin + "/simdesk", {"show"}, {"NEROLET_SIM_DESKTOP=" + desktop}).out;
        return windows.find("pid " + std::to_string(*overlay) + " \"nerolet-overlay\"") !=
               std::string::npos;
      },
      std::chrono::seconds(30)))
      << windows;

  // The next click finds the overlay running: its window and cursor records go over the
  // socket and are answered, so neither command file is written.
  const auto cursorFile = fileStamp(link::kCursorCommandFilePath);
  const auto windowFile = fileStamp(link::kWindowCommandFilePath);
  UnreapedTandrel again(clickArgs, env);
  ASSERT_EQ(again.status(), 0) << again.output();
  EXPECT_EQ(livePidFileProcess(), overlay) << "the running overlay is used, none other started";
  EXPECT_TRUE(sameStamp(fileStamp(link::kCursorCommandFilePath), cursorFile));
  EXPECT_TRUE(sameStamp(fileStamp(link::kWindowCommandFilePath), windowFile));
  again.reap();

  // The overlay answers a record in the link's own words, once its cursor has arrived.
  const std::string id = "E2E-\"1\"";
  const std::string record = "{\"" + std::string(link::key::kId) + "\":" + link::jsonString(id) +
                             ",\"" + std::string(link::key::kKind) + "\":\"" +
                             std::string(link::kind::kClick) + "\",\"x\":40,\"y\":40}";
  const std::optional<std::string> reply = roundTrip(record);
  ASSERT_TRUE(reply) << "the overlay did not answer";
  EXPECT_EQ(*reply + "\n", link::acknowledgementLine(id));
  EXPECT_TRUE(link::acknowledges(*reply, id));

  // With tandrel gone for good, its overlay ends too.
  click.reap();
  EXPECT_TRUE(base::waitForExit(*overlay, std::chrono::seconds(10)))
      << "the overlay outlived tandrel";
}

}  // namespace
