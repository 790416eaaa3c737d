// The real executable on the fixed cursor-link paths (these tests hold the cursor_link lock):
// it serves the socket, and it ends soon after the process named as its parent has gone.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  e.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Waits up to `limit` for the child to exit; its status, or nothing.
std::optional<int> waitFor(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

int connectWithin(const std::string& path, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

std::string readLine(int fd, std::chrono::seconds timeout) {
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  return line;
}

class OverlayProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "overlay-desk-XXXXXX").string();
    desk_ = ::mkdtemp(tmpl.data());
    parent_ = spawn({"/bin/sleep", "60"}, {});
    ASSERT_GT(parent_, 0);
    overlay_ = spawn({std::string(NEROLET_BIN_DIR) + "/nerolet-overlay", "virtual-cursor-server"},
                     {"NEROLET_SIM_DESKTOP=" + desk_, "NEROLET_OVERLAY_PARENT_PID=" + std::to_string(parent_)});
    ASSERT_GT(overlay_, 0);
  }
  void TearDown() override {
    if (parent_ > 0 && ::kill(parent_, SIGKILL) == 0) ::waitpid(parent_, nullptr, 0);
    if (overlay_ > 0 && !waitFor(overlay_, 3000ms)) {
      ::kill(overlay_, SIGKILL);
      ::waitpid(overlay_, nullptr, 0);
    }
    std::filesystem::remove_all(desk_);
  }

  std::string desk_;
  pid_t parent_ = -1;
  pid_t overlay_ = -1;
};

TEST_F(OverlayProgram, AnswersOnTheSocketAndEndsWhenItsParentHasGone) {
  const int fd = connectWithin("/tmp/tandrel-virtual-cursor.sock", 10s);
  ASSERT_GE(fd, 0);
  const std::string window = R"({"id":"w-1","kind":"window","x":100,"y":100,"w":300,"h":200})" "\n";
  ASSERT_EQ(::send(fd, window.data(), window.size(), MSG_NOSIGNAL), static_cast<ssize_t>(window.size()));
  EXPECT_EQ(readLine(fd, 5s), R"({"id":"w-1","done":true})");
  const std::string click = R"({"id":"c-1","kind":"click","x":400,"y":300})" "\n";
  ASSERT_EQ(::send(fd, click.data(), click.size(), MSG_NOSIGNAL), static_cast<ssize_t>(click.size()));
  EXPECT_EQ(readLine(fd, 5s), R"({"id":"c-1","done":true})");
  ::close(fd);

  ::kill(parent_, SIGKILL);
  ::waitpid(parent_, nullptr, 0);
  parent_ = -1;
  // A few 15 ms polling periods; generous for a loaded machine.
  const auto status = waitFor(overlay_, 2000ms);
  ASSERT_TRUE(status) << "the overlay outlived its parent";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  overlay_ = -1;
}

}  // namespace
